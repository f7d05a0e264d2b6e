/*
 * Turns command-line text into arguments. SplitParameters follows the Windows rules for quotes and
 * backslashes, and SplitCommandLine separates the file from its switches at the first " /".
 * ShellQuote makes one text into a single POSIX shell word.
 */
#include "uninstall/CommandLine.h"

namespace ctl::uninstall {

std::vector<std::string> SplitParameters(std::string_view text) {
  std::vector<std::string> args;
  std::string cur;
  bool inArg = false, quoted = false;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (!quoted && (c == ' ' || c == '\t')) {
      // A blank only closes an argument that was started, so runs of blanks give no empty
      // arguments, while a lone "" gives one empty argument.
      if (inArg) args.push_back(std::move(cur)), cur.clear(), inArg = false;
      ++i;
      continue;
    }
    inArg = true;
    if (c == '\\') {
      size_t n = 0;
      while (i < text.size() && text[i] == '\\') ++n, ++i;
      if (i < text.size() && text[i] == '"') {
        cur.append(n / 2, '\\');
        if (n % 2) cur += '"', ++i;  // an escaped quote
      } else {
        cur.append(n, '\\');
      }
      continue;
    }
    if (c == '"') {
      if (quoted && i + 1 < text.size() && text[i + 1] == '"') {
        cur += '"';
        i += 2;
        continue;
      }
      quoted = !quoted;
      ++i;
      continue;
    }
    cur += c;
    ++i;
  }
  if (inArg) args.push_back(std::move(cur));
  return args;
}

std::string ShellQuote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

TCommandLine SplitCommandLine(std::string_view text) {
  TCommandLine cl;
  size_t p = text.find(" /");
  std::string_view file = p == std::string_view::npos ? text : text.substr(0, p);
  for (char c : file)
    if (c != '"') cl.file += c;
  if (p != std::string_view::npos) cl.parameters = std::string(text.substr(p + 1));
  return cl;
}

}  // namespace ctl::uninstall
