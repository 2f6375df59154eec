// The words of a settings text, split by the quoting rules that settings files
// were written for.
#pragma once
#include <string>
#include <string_view>
#include <vector>

// Splits a command line by the quoting rules that settings files written on
// Windows were made for (the rules its C runtimes use for argv):
// - blanks and tabs separate arguments; runs of them count as one;
// - double quotes group, and a quoted "" gives an empty argument;
// - 2n backslashes before a double quote give n backslashes, and the quote groups;
//   2n+1 backslashes before a double quote give n backslashes and a literal quote;
// - backslashes anywhere else are literal (c:\dir\file stays as it is);
// - inside quotes, "" gives a literal quote and quoting goes on.
// The first argument follows the same rules as the rest.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);
