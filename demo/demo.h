/* Parts of the demo game shared between its source files. */
#ifndef DEMO_DEMO_H
#define DEMO_DEMO_H

#include <stdint.h>

/* sound.c: the tune on the four tone channels, stepped once per frame from
 * the VBlank handler, and the sampled effect on Direct Sound A. */
void sound_init(void);
void music_tick(void);
void sfx_play(void);
void sfx_tick(void);

/* save.c: the boot counter in battery SRAM; counts this boot and returns the
 * new value. */
uint32_t save_count_boot(void);

/* rtc.c: the cartridge's real-time clock. rtc_init selects 24-hour mode;
 * rtc_read_time gives the time of day, false when the clock does not answer
 * with valid digits. */
void rtc_init(void);
int rtc_read_time(uint8_t* hour, uint8_t* minute, uint8_t* second);

#endif
