// Byte-level INI fixtures with the reads the Windows profile services give for them. Shared
// by the settings reader's tests and the uninstall description's tests: both must read every
// fixture the same way.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ctl::test {

struct TIniFixture {
  const char* what;
  std::string bytes;
  std::string section;
  std::string key;
  std::optional<std::string> value;  // UTF-8; nullopt: the key is absent
};

inline std::string Bytes(const char* s, size_t n) { return std::string(s, n); }

// UTF-16 of ASCII text, with its byte-order mark.
inline std::string Utf16(const std::string& ascii, bool bigEndian) {
  std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (char c : ascii) {
    if (bigEndian) out += '\0';
    out += c;
    if (!bigEndian) out += '\0';
  }
  return out;
}

inline std::vector<TIniFixture> IniFixtures() {
  return {
      // Ctrl-Z, VT and FF are blanks: trimmed around names and values.
      {"Ctrl-Z, VT, FF around the value", "[S]\r\nk=\x1A\x0B\x0C v \x0C\x0B\x1A\r\n", "S", "k", "v"},
      {"Ctrl-Z, VT, FF around the key", "[S]\r\n\x0C\x1A k \x0B=v\r\n", "S", "k", "v"},
      {"Ctrl-Z, VT, FF around the section", "\x1A[\x0B S \x0C]\x1A\r\nk=v\r\n", "S", "k", "v"},
      {"Ctrl-Z at the end of the file", "[S]\r\nk=v\r\n\x1A", "S", "k", "v"},
      {"Ctrl-Z at the end of the last line", "[S]\r\nk=v\x1A", "S", "k", "v"},
      {"Ctrl-Z inside a value stays", "[S]\r\nk=a\x1A" "b\r\n", "S", "k", "a\x1A" "b"},
      // Other control bytes stay in the value and in the name.
      {"control bytes kept in the value", "[S]\r\nk=a\x01\x02" "b\x7F\r\n", "S", "k", "a\x01\x02" "b\x7F"},
      {"a value of one control byte", "[S]\r\nk=\x01\r\n", "S", "k", "\x01"},
      {"control byte in the key", "[S]\r\nk\x01y=v\r\n", "S", "k\x01y", "v"},
      {"control byte after the section", "[S]\x01\x02\r\nk=v\r\n", "S", "k", "v"},
      {"the line after a control line is read", "[S]\r\nx=\x01\x02\r\nk=v\r\n", "S", "k", "v"},
      // A value ends at NUL.
      {"NUL ends the value", Bytes("[S]\r\nk=abc\0def\r\n", 16), "S", "k", "abc"},
      {"NUL right after the equals sign", Bytes("[S]\r\nk=\0xyz\r\n", 13), "S", "k", ""},
      {"NUL after a quoted value", Bytes("[S]\r\nk=\"a b\"\0junk\r\n", 19), "S", "k", "a b"},
      {"NUL inside quotes leaves one quote", Bytes("[S]\r\nk=\"a\0b\"\r\n", 14), "S", "k", "\"a"},
      {"NUL ends the key name", Bytes("[S]\r\nk\0junk=v\r\n", 15), "S", "k", "v"},
      {"a line that starts with NUL has no key", Bytes("[S]\r\n\0k=v\r\n", 11), "S", "k", std::nullopt},
      {"blanks before NUL are trimmed", Bytes("[S]\r\nk= v \0 w\r\n", 15), "S", "k", "v"},
      // A UTF-8 byte-order mark at the start is skipped; the text is UTF-8.
      {"UTF-8 mark before the first section", "\xEF\xBB\xBF[S]\r\nk=v\r\n", "S", "k", "v"},
      {"UTF-8 mark, Cyrillic value", "\xEF\xBB\xBF[S]\nk=\xD0\x94\xD0\xB0\n", "S", "k", "Да"},
      {"UTF-8 mark, Cyrillic names in other case",
       "\xEF\xBB\xBF[\xD0\xA0\xD0\xB0\xD0\xB7\xD0\xB4\xD0\xB5\xD0\xBB]\n"
       "\xD0\x9A\xD0\xBB\xD1\x8E\xD1\x87=1\n",
       "РАЗДЕЛ", "ключ", "1"},
      {"no mark: Windows-1251", "[S]\nk=\xC4\xE0\n", "S", "k", "Да"},
      {"a mark later in the file is text", "[S]\n\xEF\xBB\xBFk=v\n", "S", "k", std::nullopt},
      {"UTF-16 LE", Utf16("[S]\r\nk=v\r\n", false), "S", "k", "v"},
      {"UTF-16 BE", Utf16("[S]\r\nk=v\r\n", true), "S", "k", "v"},
      {"UTF-16 LE with Ctrl-Z blank", Utf16("[S]\r\nk=\x1Av\x1A\r\n", false), "S", "k", "v"},
      // The basic rules, for the record.
      {"first of duplicate keys", "[S]\nk=1\nK=2\n", "s", "K", "1"},
      {"first of duplicate sections", "[S]\nx=1\n[s]\nk=2\n", "S", "k", std::nullopt},
      {"semicolon inside a value", "[S]\nk=x ; y\n", "S", "k", "x ; y"},
      {"comment line", "[S]\n;k=v\n", "S", ";k", std::nullopt},
      {"matching single quotes", "[S]\nk=' v '\n", "S", "k", " v "},
      {"empty value", "[S]\nk=\n", "S", "k", ""},
  };
}

}  // namespace ctl::test
