// avrdude's argument vectors, composed by the program: the settings' option words
// as they are, then the memory operation and the port's device, each one argument.
#pragma once
#include <string>
#include <vector>

#include "avrdude_options.h"

// The board's loader has just answered the handshake as an STK500 version 1
// loader, so a programmer type "stk500" (which avrdude 7 takes for version 2, and
// then prints timeouts for ever) can only mean version 1 here. True when the
// options named it, as "-c stk500" or "-cstk500"; they then name stk500v1.
bool PassStk500v1(OptionWords& options);

// avrdude OPTIONS memory:w:FILE -P DEVICE: the options end with the -U that the
// memory operation follows. The file name and the device go in up to a NUL.
std::vector<std::string> PassCommand(const char* memory, const OptionWords& options, const std::string& image,
                                     const std::string& device);

// avrdude OPTIONS -U OPERATION -P DEVICE, for a run that only reads.
std::vector<std::string> ReadOnlyCommand(const OptionWords& options, const std::string& operation,
                                         const std::string& device);
