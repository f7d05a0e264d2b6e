// Command-line texts from the description are split into arguments here and handed to the
// system as a list, never to a shell, so blanks and quotes in paths cannot change what runs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ctl::uninstall {

// Splits a parameter text the way Windows programs read their command line: blanks and
// tabs separate arguments; double quotes group and are removed ("" inside quotes is one
// quote); 2n backslashes before a quote give n backslashes, 2n+1 give n and a literal
// quote; other backslashes are literal.
std::vector<std::string> SplitParameters(std::string_view text);

// One argument for a POSIX shell script: single-quoted, any ' written as '\''.
std::string ShellQuote(std::string_view text);

// The command line of an IFMSG entry: the file is the text before the first " /" with all
// double quotes removed, the parameters the rest from the "/" on.
struct TCommandLine {
  std::string file;
  std::string parameters;
};
TCommandLine SplitCommandLine(std::string_view text);

}  // namespace ctl::uninstall
