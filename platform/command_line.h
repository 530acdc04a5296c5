#pragma once
// Windows command lines. A Windows program receives its command line as one text and the C runtime
// splits it into arguments; programs started here on other platforms get the same arguments.

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Splits a command line by the Windows C runtime's rules.
//
// The first argument, the program name, runs to the first space or tab outside double quotes;
// its quotes are dropped and backslashes are plain characters.
// Every later argument is separated by spaces or tabs outside quotes. In it, 2n backslashes
// before a double quote give n backslashes and the quote opens or closes a quoted run; 2n+1
// backslashes before a quote give n backslashes and a literal quote; backslashes not before a
// quote stay as they are. Inside a quoted run, "" gives one literal quote and the run goes on.
// A quoted empty run ("") is an empty argument.
//
// An empty text gives one empty program name, as the runtime does; so does a leading space.
std::vector<std::string> splitCommandLine(std::string_view commandLine);

}  // namespace platform
