/* The real-time clock on the cartridge's GPIO port. Pins: 0 SCK, 1 SIO,
 * 2 CS. A transfer raises CS with SCK high, clocks a command byte in most
 * significant bit first (SIO is sampled on each rising SCK edge), then
 * clocks data bytes least significant bit first, and ends by lowering CS. */
#include "demo/demo.h"
#include "demo/gba_regs.h"

#define PIN_SCK 1u
#define PIN_SIO 2u
#define PIN_CS 4u

#define CMD_WRITE_STATUS 0x62u
#define CMD_READ_TIME 0x67u
#define STATUS_24H 0x40u

/* The clock chip's identification text, which tells the loader that this
 * cartridge has the clock. */
static const char rtc_chip_id[12] __attribute__((aligned(4))) = "SIIRTC_V001";

static void begin(void) {
  GPIO_DIR = PIN_SCK | PIN_SIO | PIN_CS;
  GPIO_DATA = PIN_SCK;
  GPIO_DATA = PIN_SCK | PIN_CS;
}

static void end(void) {
  GPIO_DIR = PIN_SCK | PIN_SIO | PIN_CS;
  GPIO_DATA = PIN_SCK;
}

static void send_bit(uint32_t bit) {
  const uint16_t sio = bit ? PIN_SIO : 0;
  GPIO_DATA = PIN_CS | sio;
  GPIO_DATA = PIN_CS | sio | PIN_SCK;
}

static void send_command(uint8_t cmd) {
  int i;
  for (i = 7; i >= 0; --i) send_bit((cmd >> i) & 1u);
}

static void send_byte(uint8_t b) {
  int i;
  for (i = 0; i < 8; ++i) send_bit((b >> i) & 1u);
}

static uint8_t receive_byte(void) {
  uint8_t b = 0;
  int i;
  GPIO_DIR = PIN_SCK | PIN_CS;
  for (i = 0; i < 8; ++i) {
    GPIO_DATA = PIN_CS;
    GPIO_DATA = PIN_CS | PIN_SCK;
    if (GPIO_DATA & PIN_SIO) b |= (uint8_t)(1u << i);
  }
  return b;
}

void rtc_init(void) {
  volatile const char* id = rtc_chip_id; /* keeps the text in the image */
  (void)id[0];
  GPIO_CTRL = 1; /* port readable */
  begin();
  send_command(CMD_WRITE_STATUS);
  send_byte(STATUS_24H);
  end();
}

static int bcd_ok(uint8_t v, uint8_t max) {
  return (v & 0x0Fu) <= 9u && (v >> 4) <= 9u && ((v >> 4) * 10u + (v & 0x0Fu)) <= max;
}

int rtc_read_time(uint8_t* hour, uint8_t* minute, uint8_t* second) {
  uint8_t h, m, s;
  begin();
  send_command(CMD_READ_TIME);
  h = receive_byte();
  m = receive_byte();
  s = receive_byte();
  end();
  h &= 0x3Fu; /* the afternoon flag of 12-hour mode */
  if (!bcd_ok(h, 23) || !bcd_ok(m, 59) || !bcd_ok(s, 59)) return 0;
  *hour = h;
  *minute = m;
  *second = s;
  return 1;
}
