// The last lines of a batch run: the images it was to write, what a pass wrote of
// an image the board held in part, and the summary of whether it wrote and whether
// avrdude's output showed the write verified.
#pragma once
#include <cstdio>

#include "command_line.h"
#include "pass_evidence.h"
#include "write_facts.h"

// The images of the passes the command line asks for, with their full paths, as
// the last lines of a run name them above its summary; a run of reads alone has none.
void PrintImageLines(FILE* out, const CommandLine& options, const WriteFacts& facts);

// What a pass wrote of its image when the board held some of it already, as a
// first read showed: the EEPROM always, the flash with --changed-only.
void PrintWrittenPart(FILE* out, const WriteEvidence& evidence, bool changedOnly);

// The last line of a batch run: whether it wrote ("written", "failed", ...), and
// whether avrdude's output showed every byte of each pass that ran read back and
// compared.
void PrintSummary(FILE* out, const WriteEvidence& evidence, const char* result, bool complete);
