// The program's environment, which the programs it starts inherit.
#pragma once
#include <string>

// The variable's value (empty when unset), removed from the environment, so that
// no program started from now on gets it.
std::string TakeEnvironment(const char* name);
// Sets the variable for this process and the programs it starts from now on.
void SetEnvironment(const char* name, const std::string& value);
