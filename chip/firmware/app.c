/* Stand-in application firmware of the emulated board (ATmega128, 14.7456 MHz,
 * UART0 at 115200 8N1). It speaks the handshake the writer needs:
 *   'A' 0x00  answered with 0x07 (the firmware is running)
 *   'A' 0x01  answered with the 16 flash bytes at KZB_TAG_ADDRESS, so that a test
 *             can tell which image is running
 *   '#'       the watchdog resets the chip, which then starts in the boot loader
 * Test images are this firmware followed by data. */
#include <avr/io.h>
#include <avr/pgmspace.h>
#include <avr/wdt.h>
#include <stdint.h>

#ifndef KZB_TAG_ADDRESS
#define KZB_TAG_ADDRESS 0x1DF00UL
#endif
#define KZB_UBRR 7 /* 14.7456 MHz / (16 * 115200) - 1, no error */

static void Put(uint8_t c) {
    while (!(UCSR0A & _BV(UDRE0)))
        ;
    UDR0 = c;
}

static uint8_t Get(void) {
    while (!(UCSR0A & _BV(RXC0)))
        ;
    return UDR0;
}

int main(void) {
    MCUCSR = 0;
    wdt_disable();
    UBRR0H = 0;
    UBRR0L = KZB_UBRR;
    UCSR0A = 0;
    UCSR0C = _BV(UCSZ01) | _BV(UCSZ00);
    UCSR0B = _BV(RXEN0) | _BV(TXEN0);

    uint8_t last = 0;
    for (;;) {
        const uint8_t c = Get();
        if (last == 'A' && c == 0x00) {
            Put(0x07);
            last = 0;
        } else if (last == 'A' && c == 0x01) {
            for (uint8_t i = 0; i < 16; ++i)
                Put(pgm_read_byte_far(KZB_TAG_ADDRESS + i));
            last = 0;
        } else if (c == '#') {
            wdt_enable(WDTO_15MS);
            for (;;)
                ;
        } else {
            last = c;
        }
    }
}
