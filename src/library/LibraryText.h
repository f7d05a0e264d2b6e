// The readable text form of library files, for the people who maintain the device library:
// one UTF-8 text file per algorithm (ALG/XXXX.alg.txt) and per module (MOD/XXXX.mod.txt),
// compiled by `ctllib compile` into the binary files and printed back by `ctllib dump`.
// Printing a file and parsing the print gives back the same bytes, including the fields the
// program does not interpret.
//
// Format (shared with the task-file text form):
//   - UTF-8, one "key = value" per line, grouped in sections "[name]"; a section name may
//     repeat (one [param] per algorithm parameter, in file order).
//   - Lines starting with "#" or ";" and blank lines are comments.
//   - Texts are in double quotes with the escapes \" \\ \n \r \t and \xHH (a Windows-1251
//     byte); they are stored as Windows-1251 in the binary file.
//   - Numbers are decimal, or hexadecimal with "0x" or "$"; booleans are yes/no (1/0 too).
//   - Keys ending in ".raw" give the whole bytes of a fixed field in hexadecimal; they
//     appear only when the field holds more than its text (bytes after the text, a length
//     byte beyond the field) and replace what the text would make.
//   - "trailing" gives bytes after the file's last part in hexadecimal (damaged files); a
//     file shorter than its header is "header = no" with only "trailing" beside it.
//
// Algorithm (.alg):
//   [algorithm]   number, name, short_name, text_block (the header's flag word),
//                 description (only with a text block), text_block.absent (yes when the
//                 flag is set but the file ends before the block), description.head (the block's
//                 4 uninterpreted bytes, when not 0), word62, word66, group_count (as
//                 stored; the program recomputes it), param_count (only when it differs
//                 from the number of [param] sections: a damaged file), trailing
//   [param]       internal (decimal below 256, else hexadecimal), name, short_name, type (the type code), type.stored (the stored
//                 byte, only when it differs: 1, 2, 3 stand for 0x81, 0xC4, 0x92), size,
//                 count, mark_a, reference, group, size_class, sub_class, text,
//                 default_area, word0, bits_a / bits_b / bits_c (bits of bytes A, B, C
//                 outside the named fields, only when not 0)
// Module (.mod):
//   [module]      number, name, first_flexible, queue_area, param_table, flexible_table,
//                 ram_internal_size, ram_internal_start, ram_external_size,
//                 ram_external_start, rom_internal_size, rom_internal_start,
//                 rom_external_size, rom_external_start, word102, entry_count (only when it
//                 differs from the entries listed), trailing
//   [algorithms]  entry = ALGORITHM INTERNAL [WORD0]   one line per entry, in file order
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "library/Algoritms.h"
#include "library/Modul.h"

namespace ctl::libtext {

// ---- The generic document --------------------------------------------------------------

struct Entry {
  std::string key;
  std::string value;    // for a quoted text: the UTF-8 text without quotes or escapes
  bool quoted = false;  // a text value
  int line = 0;         // source line (parsing)
};

struct Section {
  std::string name;
  std::vector<Entry> entries;
  int line = 0;

  void Add(std::string key, std::string value) { entries.push_back({std::move(key), std::move(value), false, 0}); }
  void AddText(std::string key, std::string value) { entries.push_back({std::move(key), std::move(value), true, 0}); }
};

struct Document {
  std::vector<std::string> comments;  // printed first as "# " lines
  std::vector<Section> sections;
};

// Text form of a document.
std::string Render(const Document& doc);
// JSON: {"comments": [...], "sections": [{"section": name, "key": value, ...}, ...]};
// repeated keys within a section become arrays.
std::string RenderJson(const Document& doc);
// Parses the text form; errors are "строка N: ..." texts. False when there are any.
bool ParseDocument(std::string_view text, Document& doc, std::vector<std::string>& errors);

// Escaping of a text value (UTF-8 in, the quoted form out) and back.
std::string QuoteText(std::string_view utf8);
bool UnquoteText(std::string_view quoted, std::string& utf8);

// Value helpers for builders of documents.
std::string Hex(uint64_t value, int digits);    // "0x" + upper-case digits
std::string HexBytes(const uint8_t* p, size_t n);  // "00 1A FF"
bool ParseHexBytes(std::string_view text, std::string& bytes);
std::string Dec(uint64_t value);

bool ParseNumber(std::string_view text, uint64_t max, uint64_t& value);
bool ParseBool(std::string_view text, bool& value);

// Reads the entries of a section against a set of known keys; used by the builders.
// Adds a fixed text field as `key` (and its exact bytes as `key.raw` when the text alone
// does not give them back).
void AddField(Section& s, const std::string& key, const uint8_t* field, size_t size);

class SectionReader {
 public:
  SectionReader(const Section& s, std::vector<std::string>& errors);
  // The last entry with this key, or nullptr; marks it used.
  const Entry* Get(std::string_view key);
  bool Number(std::string_view key, uint64_t max, uint64_t& value);  // absent: false, no error
  bool Bool(std::string_view key, bool& value);
  bool Text(std::string_view key, std::string& utf8);
  bool Bytes(std::string_view key, std::string& bytes);
  // A number of at most max into out; absent: false, out unchanged.
  template <typename T>
  bool Num(std::string_view key, uint64_t max, T& out) {
    uint64_t v;
    if (!Number(key, max, v)) return false;
    out = static_cast<T>(v);
    return true;
  }
  // A 16- or 32-bit number stored little-endian at `at`; absent keys store 0.
  void Word16(std::string_view key, uint8_t* at);
  void Word32(std::string_view key, uint8_t* at);
  // Stores a text field (or its ".raw" bytes) into a fixed field of size bytes.
  void Field(std::string_view key, uint8_t* field, size_t size);
  // Reports the keys that were never asked for.
  void Finish();
  void Error(int line, const std::string& text);
  const Section& section() const { return s_; }

 private:
  const Section& s_;
  std::vector<std::string>& errors_;
  std::vector<bool> used_;
};

// ---- Algorithms and modules --------------------------------------------------------------

Document AlgDocument(const alg::AlgFileLayout& layout);
bool AlgFromDocument(const Document& doc, alg::AlgFileLayout& layout,
                     std::vector<std::string>& errors);
Document ModDocument(const mod::ModFileLayout& layout);
bool ModFromDocument(const Document& doc, mod::ModFileLayout& layout,
                     std::vector<std::string>& errors);

// Convenience: record <-> text.
std::string PrintAlg(const alg::AlgFileLayout& layout);
bool ParseAlg(std::string_view text, alg::AlgFileLayout& layout, std::vector<std::string>& errors);
std::string PrintMod(const mod::ModFileLayout& layout);
bool ParseMod(std::string_view text, mod::ModFileLayout& layout, std::vector<std::string>& errors);

}  // namespace ctl::libtext
