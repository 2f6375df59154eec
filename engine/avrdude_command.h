// avrdude's argument vectors, composed by the program from what it checked: the
// settings' option words as the option model passes them, each memory operation
// as one argument after its own -U, and the port's device after -P.
#pragma once
#include <string>
#include <vector>

#include "image_file.h"
#include "option_model.h"

// "flash:w:/tmp/kzbwriter-Ab12Cd/flash.hex:i": an operation on a file with its
// format named (i: Intel HEX, r: raw bytes), so that avrdude never guesses it and a
// colon in the file's path stays part of the path.
std::string MemoryOperation(Memory memory, char op, const std::string& file, char format);

// avrdude OPTIONS -U OPERATION... -P DEVICE. The device goes in up to a NUL.
std::vector<std::string> AvrdudeCommand(const OptionWords& options, const std::vector<std::string>& operations,
                                        const std::string& device);

// How long a run of the command may take before it counts as stuck: for each
// memory operation what its bytes need at the line's speed (115200 baud, read back
// too for a write), the chip's time to program the whole memory, a slow USB
// adapter's 20 ms for each of its round trips, all twice over, and a minute for
// avrdude's start and the unforeseen. Generous: only a run that can no longer
// end well reaches it.
int RunLimitMs(const std::vector<std::string>& args);
