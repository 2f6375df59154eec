// The version of the avrdude on PATH, for the records.
#pragma once
#include <string>
#include <string_view>

// Puts the question to avrdude as a write starts, in a process of its own, so that
// the record made at the end waits for nothing; does nothing while an answer waits.
void StartAvrdudeVersion();
// "7.1" from avrdude's usage ("avrdude version 7.1, URL: ..."): the answer to the
// last StartAvrdudeVersion, else asked now (a few milliseconds); empty when it
// cannot be told. Each answer is taken once: the next write asks again.
std::string AvrdudeVersion();
// The version named in avrdude's text: "avrdude version 7.1," or "Version 7.1"; empty
// when there is none.
std::string VersionInAvrdudeText(std::string_view text);
