/*
 * Declares the shared lookup tables; note_rate covers MIDI notes 36 to 95.
 */
#ifndef DEMO_TABLES_H
#define DEMO_TABLES_H

#include <stdint.h>

#define NOTE_FIRST 36
#define NOTE_COUNT 60

extern const int16_t sine_q12[256];
extern const uint16_t note_rate[NOTE_COUNT];

#endif
