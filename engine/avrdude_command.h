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
