// INI files read as the Windows profile services read them: section and key names match
// without regard to letter case (Cyrillic too), the first of duplicate sections or keys
// wins, blanks (space, tab, Ctrl-Z, VT, FF) around names and values are trimmed, a value in
// a matching pair of quotes loses them, ";" starts a comment only at the start of a line.
// Other control bytes stay in names and values; a name or value ends at a NUL byte.
//
// The file is Windows-1251 unless it starts with a byte-order mark: UTF-8 or UTF-16 (LE or
// BE) text is read as such, and written back in the same form. The interface speaks UTF-8.
//
// Writes change the in-memory copy and keep every other line, comment, line end and the
// order of the file byte for byte; writing an existing key keeps the file's spelling of its
// name. UpdateFile() stores the file through a temporary file and a rename. A file that
// exists but cannot be read is never written over.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ctl {

class IniFile {
 public:
  IniFile() = default;
  // Reads the file; a missing file reads as empty, an unreadable one as empty with
  // LoadError() set (and UpdateFile() refused).
  explicit IniFile(std::string path);
  // An in-memory INI from the bytes of a file (no file behind it).
  static IniFile FromBytes(std::string_view bytes);

  // How the file's text is stored.
  enum class Encoding : uint8_t { Cp1251, Utf8, Utf16Le, Utf16Be };
  Encoding TextEncoding() const { return encoding_; }

  const std::string& FileName() const { return path_; }
  const std::string& LoadError() const { return loadError_; }
  bool Modified() const { return modified_; }

  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view key) const;
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view def) const;
  int32_t ReadInteger(std::string_view section, std::string_view key, int32_t def) const;
  bool ReadBool(std::string_view section, std::string_view key, bool def) const;
  // Key names of the first section of that name, in file order.
  std::vector<std::string> ReadSection(std::string_view section) const;
  // (key, value) pairs of the first section of that name, in file order.
  std::vector<std::pair<std::string, std::string>> ReadSectionValues(
      std::string_view section) const;
  // Section names in file order, each once.
  std::vector<std::string> ReadSections() const;

  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, int32_t value);
  void WriteBool(std::string_view section, std::string_view key, bool value);
  void DeleteKey(std::string_view section, std::string_view key);
  // Removes every section of that name with its lines.
  void EraseSection(std::string_view section);
  // Removes all sections (lines before the first section stay).
  void EraseAllSections();

  // Stores the file (temporary file + rename). Nothing to store is success.
  bool UpdateFile(std::string* error = nullptr);
  // The bytes of the file as it would be stored (in its own encoding).
  std::string Bytes() const;

 private:
  enum class Kind : uint8_t { Other, Section, Key };
  struct Line {
    std::string raw;  // UTF-8, without the line end
    std::string eol;  // "\r\n", "\n", "\r" or "" for the last line
    Kind kind = Kind::Other;
    std::string name;   // section or key name as the file spells it, trimmed
    std::string upper;  // the name upper-cased, for look-ups
    std::string value;  // key value, trimmed and unquoted
  };
  struct SectionRange {
    size_t header;  // line index of "[...]"
    size_t end;     // one past the last line of the section
  };

  void Parse(std::string_view bytes);
  static void Classify(Line& line);
  void Reindex();
  const SectionRange* Find(std::string_view upperName) const;
  const Line* FindKey(std::string_view section, std::string_view key) const;
  std::string NewEol() const;
  // Text as this file can store it (Windows-1251 files lose what the code page lacks).
  std::string Storable(std::string_view utf8) const;

  std::string path_;
  std::string loadError_;
  bool modified_ = false;
  Encoding encoding_ = Encoding::Cp1251;
  std::vector<Line> lines_;
  std::vector<SectionRange> sections_;                 // every section in file order
  std::unordered_map<std::string, size_t> firstOf_;   // upper-cased name -> sections_ index
};

}  // namespace ctl
