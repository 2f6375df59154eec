#!/usr/bin/env python3
"""Writes a patched copy of the STK500v1 boot loader source that Debian's
arduino-core-avr installs, for the emulated board of kzb-board-chip.

usage: patch_loader.py SOURCE OUTPUT

The source is GPL and stays where the package put it: only the build tree gets
the patched copy. Each change sits behind its own macro, so the stock behaviour
is one -U away:

  KZB_WDT_ENTRY            a watchdog reset (the application's "#") starts the
                           boot loader, and the watchdog is switched off, since
                           the emulator leaves it running after that reset
  KZB_BANG_STARTS_APP      a single "!" starts the application
  KZB_NO_MONITOR           no "!!!" monitor
  KZB_EEPROM_BYTE_ADDRESS  EEPROM load addresses are byte addresses, as avrdude
                           -c stk500v1 sends them (stock: doubled)

Every change must find its anchor exactly once; otherwise the script stops and
names the change, so a changed source never builds into a loader that quietly
behaves otherwise.
"""
import sys

CHANGES = [
    ("watchdog reset flag read and watchdog off (KZB_WDT_ENTRY)",
     '\tasm volatile("nop\\n\\t");\n#endif\n',
     '\tasm volatile("nop\\n\\t");\n#endif\n'
     '#ifdef KZB_WDT_ENTRY\n'
     '\tch = MCUCSR;\n'
     '\tMCUCSR = 0;\n'
     '\tWDTCR = _BV(WDCE) | _BV(WDE);\n'
     '\tWDTCR = 0;\n'
     '#endif\n'),
    ("boot loader kept after a watchdog reset (KZB_WDT_ENTRY)",
     '\t/* no UART was selected, start application */\n\tif(!bootuart) {\n',
     '\t/* no UART was selected, start application */\n'
     '#ifdef KZB_WDT_ENTRY\n'
     '\tif(!bootuart && !(ch & _BV(WDRF))) {\n'
     '#else\n'
     '\tif(!bootuart) {\n'
     '#endif\n'),
    ("no monitor (KZB_NO_MONITOR)",
     '#define MONITOR 1\n',
     '#ifndef KZB_NO_MONITOR\n#define MONITOR 1\n#endif\n'),
    ("single '!' starts the application (KZB_BANG_STARTS_APP)",
     '#if defined MONITOR \n',
     '#ifdef KZB_BANG_STARTS_APP\n'
     '\telse if(ch==\'!\') {\n'
     '\t\tapp_start();\n'
     '\t}\n'
     '#endif\n'
     '#if defined MONITOR \n'),
    ("EEPROM write at byte addresses (KZB_EEPROM_BYTE_ADDRESS)",
     '\t\t\t\taddress.word <<= 1;\n',
     '#ifndef KZB_EEPROM_BYTE_ADDRESS\n'
     '\t\t\t\taddress.word <<= 1;\n'
     '#endif\n'),
    ("EEPROM read at byte addresses (KZB_EEPROM_BYTE_ADDRESS)",
     '\t\taddress.word = address.word << 1;\t        // address * 2 -> byte location\n'
     '\t\tif (getch() == \'E\') flags.eeprom = 1;\n'
     '\t\telse flags.eeprom = 0;\n',
     '#ifdef KZB_EEPROM_BYTE_ADDRESS\n'
     '\t\tif (getch() == \'E\') flags.eeprom = 1;\n'
     '\t\telse flags.eeprom = 0;\n'
     '\t\tif (!flags.eeprom) address.word = address.word << 1;\n'
     '#else\n'
     '\t\taddress.word = address.word << 1;\t        // address * 2 -> byte location\n'
     '\t\tif (getch() == \'E\') flags.eeprom = 1;\n'
     '\t\telse flags.eeprom = 0;\n'
     '#endif\n'),
]


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    source, output = argv[1], argv[2]
    try:
        with open(source, encoding="latin-1") as f:
            text = f.read()
    except OSError as e:
        sys.stderr.write(f"patch_loader: {source}: {e.strerror}\n")
        return 1
    for name, anchor, replacement in CHANGES:
        found = text.count(anchor)
        if found != 1:
            sys.stderr.write(f"patch_loader: {source}: change \"{name}\": "
                             f"its anchor occurs {found} times, not once\n")
            return 1
        text = text.replace(anchor, replacement)
    with open(output, "w", encoding="latin-1") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
