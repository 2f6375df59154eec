// The version of the avrdude on PATH, for the records.
#pragma once
#include <string>
#include <string_view>

// "7.1" from avrdude's usage ("avrdude version 7.1, URL: ..."), asked once per
// process (a few milliseconds, after the write); empty when it cannot be told.
std::string AvrdudeVersion();
// The version named in avrdude's text: "avrdude version 7.1," or "Version 7.1"; empty
// when there is none.
std::string VersionInAvrdudeText(std::string_view text);
