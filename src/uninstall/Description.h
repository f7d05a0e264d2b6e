// The uninstall description: an INI file written at installation time beside the
// uninstaller, read whole into memory with the program's one INI reader (platform/IniFile),
// so it follows the same rules as every other INI file: names match without regard to
// letter case, blanks around names and values are trimmed, a value in a matching pair of
// quotes loses them, ";" starts a comment only at the start of a line, a name or value ends
// at NUL, and of duplicate sections the first wins. Unicode text when the bytes start with
// a byte-order mark (UTF-8, UTF-16 LE or BE), otherwise Windows-1251.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/IniFile.h"

namespace ctl::uninstall {

class TDescription {
 public:
  using TEntry = std::pair<std::string, std::string>;  // key, value

  static TDescription Parse(std::string_view bytes);

  bool SectionExists(std::string_view section) const;
  // Of duplicate keys the first gives the value.
  bool ValueExists(std::string_view section, std::string_view key) const;
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view def) const;
  // Booleans are integers, non-zero meaning true; text that is not a number gives `def`.
  bool ReadBool(std::string_view section, std::string_view key, bool def) const;
  // The entries of a section in file order, each with its own value, duplicate keys
  // included (every key line is one entry).
  const std::vector<TEntry>& Entries(std::string_view section) const;

  // Message `number` of section Messages, or `def` when the key is absent.
  std::string Message(int number, std::string_view def = {}) const;

 private:
  IniFile ini_;
  mutable std::map<std::string, std::vector<TEntry>, std::less<>> entries_;  // by asked name
};

// Splits an entry value at every "*?".
std::vector<std::string> SplitEntry(std::string_view value);

// Expands a message text: "<ExitCode>" (any letter case) becomes the last exit code when the
// text holds it, and every "%n" a line break (CR LF).
std::string ExpandMessage(std::string_view text, std::string_view lastExitCode);

// Replaces every "%s" by `arg`.
std::string FormatName(std::string_view text, std::string_view arg);

bool StartsWithNoCase(std::string_view text, std::string_view prefix);

}  // namespace ctl::uninstall
