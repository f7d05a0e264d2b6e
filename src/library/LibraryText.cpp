/*
 * Converts algorithm and module file layouts into an editable INI-like text and back, and renders
 * the same document as JSON. Printing builds a Document from a layout (AlgDocument, ModDocument)
 * and serialises it with Render. Parsing first runs ParseDocument, then AlgFromDocument or
 * ModFromDocument, which read each section through a SectionReader that marks the entries it
 * consumes and reports duplicates, bad values and leftover keys. Errors go into a vector owned by
 * the caller, each prefixed with its source line, and a parse succeeds only if it added none.
 * Bytes the readable form cannot carry are printed as extra keys (".raw", "type.stored", "bits_*",
 * count overrides) so the text can bring them back.
 */
#include "library/LibraryText.h"

#include <algorithm>
#include <map>

#include "platform/Text.h"

namespace ctl::libtext {

// ---- Values -------------------------------------------------------------------------------

std::string Hex(uint64_t value, int digits) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  // Emits nibbles from least significant up and keeps going until the value is used up and at
  // least digits characters exist, so wider values are never cut: Hex(0x1A, 4) builds "A100",
  // reversed to "001A". Hex(0, 0) gives a bare "0x".
  while (value || static_cast<int>(s.size()) < digits) {
    s += d[value & 15];
    value >>= 4;
  }
  // Digits were appended lowest first, so the string must be reversed before the prefix is added.
  std::reverse(s.begin(), s.end());
  return "0x" + s;
}

// Uppercase pairs separated by single spaces, e.g. {0x0A, 0xFF} gives "0A FF"; n == 0 yields an
// empty string.
std::string HexBytes(const uint8_t* p, size_t n) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  // Two digits plus one separator per byte; the last byte has no separator, so this slightly
  // over-reserves.
  s.reserve(n * 3);
  for (size_t i = 0; i < n; ++i) {
    if (i) s += ' ';
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

namespace {
// Accepts either case and returns -1 for anything else, which callers treat as a rejection.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
}  // namespace

// Whitespace between bytes is optional: "0A1B" and "0A 1B" both give {0x0A, 0x1B}. A space inside
// a pair ("0 A"), any non-hex character, or an odd digit count fails. On failure, bytes may hold a
// partial result.
bool ParseHexBytes(std::string_view text, std::string& bytes) {
  bytes.clear();
  // Holds the high nibble of a pending pair, or -1 when no pair is open.
  int hi = -1;
  for (char c : text) {
    if (c == ' ' || c == '\t') {
      if (hi >= 0) return false;  // a lone digit
      continue;
    }
    const int v = HexDigit(c);
    if (v < 0) return false;
    if (hi < 0) {
      hi = v;
    } else {
      bytes += static_cast<char>(hi << 4 | v);
      hi = -1;
    }
  }
  // A dangling high nibble at the end, as in "0A1", makes the whole input invalid.
  return hi < 0;
}

std::string Dec(uint64_t value) { return std::to_string(value); }

// Always prints the decoded text. The exact bytes are added under key.raw only when the text form
// would not reproduce them, so SectionReader::Field can restore them.
void AddField(Section& s, const std::string& key, const uint8_t* field, size_t size) {
  s.AddText(key, FieldText(field, size));
  if (!FieldIsCanonical(field, size)) s.Add(key + ".raw", HexBytes(field, size));
}

// Accepts decimal, "0x"/"0X" hex or "$" hex after trimming. A bare "0x" or "$" falls through to
// decimal and fails on the letter or symbol. value is written only on success.
bool ParseNumber(std::string_view text, uint64_t max, uint64_t& value) {
  std::string_view s = TrimView(text);
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  } else if (s.size() > 1 && s[0] == '$') {
    base = 16;
    s.remove_prefix(1);
  }
  // At most 16 digits means 16 hex digits fill 64 bits and 16 decimal digits stay below 2^64, so v
  // cannot wrap before the max check.
  if (s.empty() || s.size() > 16) return false;
  uint64_t v = 0;
  for (char c : s) {
    const int d = HexDigit(c);
    // HexDigit also accepts A-F, so in base 10 those letters must be rejected by comparing with
    // the base.
    if (d < 0 || d >= base) return false;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    // Checked after every digit: ParseNumber("256", 255, v) fails at the last digit, while "$FF"
    // passes with 255.
    if (v > max) return false;
  }
  value = v;
  return true;
}

bool ParseBool(std::string_view text, bool& value) {
  // The comparison is case-insensitive: "yes", "Yes" and "TRUE" are all accepted; anything
  // unrecognised returns false with value unchanged.
  const std::string s = UpperUtf8(TrimView(text));
  if (s == "YES" || s == "1" || s == "TRUE") {
    value = true;
    return true;
  }
  if (s == "NO" || s == "0" || s == "FALSE") {
    value = false;
    return true;
  }
  return false;
}

// Produces a double-quoted literal that UnquoteText reads back. Quote, backslash, newline,
// carriage return and tab get letter escapes. Other control bytes, 0x7F and 0x98 of the
// Windows-1251 form become \xHH. Every other byte is converted back to UTF-8 one at a time.
std::string QuoteText(std::string_view utf8) {
  std::string out = "\"";
  // Work on the Windows-1251 form: every byte has a printable spelling.
  const std::string cp = Utf8ToCp1251(utf8);
  for (unsigned char c : cp) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F || c == 0x98) {
          // HexBytes of one byte yields exactly two digits, matching the two that UnquoteText
          // reads after \x.
          out += "\\x" + HexBytes(&c, 1);
        } else {
          out += Cp1251ToUtf8(std::string(1, static_cast<char>(c)));
        }
    }
  }
  return out + "\"";
}

// Requires the quotes at both ends and rejects a bare inner quote, a trailing backslash or an
// unknown escape. Unescaped bytes are copied through as UTF-8. \xHH is read as a Windows-1251 byte
// and converted to UTF-8, mirroring QuoteText.
bool UnquoteText(std::string_view q, std::string& utf8) {
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') return false;
  q = q.substr(1, q.size() - 2);
  utf8.clear();
  for (size_t i = 0; i < q.size(); ++i) {
    char c = q[i];
    if (c == '"') return false;  // an unescaped quote inside
    if (c != '\\') {
      utf8 += c;
      continue;
    }
    // Advances past the backslash; a backslash as the last character has nothing to escape.
    if (++i >= q.size()) return false;
    switch (q[i]) {
      case '"': utf8 += '"'; break;
      case '\\': utf8 += '\\'; break;
      case 'n': utf8 += '\n'; break;
      case 'r': utf8 += '\r'; break;
      case 't': utf8 += '\t'; break;
      case 'x': {
        // Both hex digits must lie inside q: for "\x4" i+2 equals the size, so it fails.
        if (i + 2 >= q.size()) return false;
        const int h = HexDigit(q[i + 1]), l = HexDigit(q[i + 2]);
        if (h < 0 || l < 0) return false;
        utf8 += Cp1251ToUtf8(std::string(1, static_cast<char>(h << 4 | l)));
        // Skips the two digits just consumed; the loop's own increment moves past the second.
        i += 2;
        break;
      }
      default: return false;
    }
  }
  return true;
}

// ---- Documents ----------------------------------------------------------------------------

std::string Render(const Document& doc) {
  // File comments come first as "# " lines. Each section is preceded by a blank line unless it is
  // the very first output, and quoted entries are re-escaped with QuoteText.
  std::string out;
  for (auto& c : doc.comments) out += "# " + c + "\n";
  for (size_t i = 0; i < doc.sections.size(); ++i) {
    const Section& s = doc.sections[i];
    if (!out.empty()) out += "\n";
    out += "[" + s.name + "]\n";
    for (auto& e : s.entries) out += e.key + " = " + (e.quoted ? QuoteText(e.value) : e.value) + "\n";
  }
  return out;
}

namespace {
// yes/no become JSON booleans. Unquoted all-digit values of up to 15 digits become numbers, which
// stays below 2^53 so readers using doubles keep them exact. Everything else, including "0x" hex,
// becomes a JSON string.
std::string JsonValue(const Entry& e) {
  if (e.quoted) return JsonString(e.value);
  if (e.value == "yes") return "true";
  if (e.value == "no") return "false";
  if (!e.value.empty() && e.value.size() < 16 &&
      std::all_of(e.value.begin(), e.value.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return e.value;
  return JsonString(e.value);
}
}  // namespace

// Each section becomes one object with a "section" member followed by its keys. A key repeated in
// one section, like every "entry" of a module's algorithms, becomes an array in file order.
std::string RenderJson(const Document& doc) {
  std::string out = "{\n  \"comments\": [";
  for (size_t i = 0; i < doc.comments.size(); ++i)
    out += (i ? ", " : "") + JsonString(doc.comments[i]);
  out += "],\n  \"sections\": [";
  for (size_t i = 0; i < doc.sections.size(); ++i) {
    const Section& s = doc.sections[i];
    out += i ? ",\n    {" : "\n    {";
    out += "\"section\": " + JsonString(s.name);
    // Keys in first-appearance order; repeated keys become arrays.
    std::vector<std::string> order;
    // The map only groups entries; the vector keeps the order of first appearance, which the
    // sorted map would lose.
    std::map<std::string, std::vector<const Entry*>> byKey;
    for (auto& e : s.entries) {
      if (!byKey.count(e.key)) order.push_back(e.key);
      byKey[e.key].push_back(&e);
    }
    for (auto& k : order) {
      auto& v = byKey[k];
      out += ", " + JsonString(k) + ": ";
      if (v.size() == 1) {
        out += JsonValue(*v[0]);
      } else {
        out += "[";
        for (size_t j = 0; j < v.size(); ++j) out += (j ? ", " : "") + JsonValue(*v[j]);
        out += "]";
      }
    }
    out += "}";
  }
  // With no sections the array closes on the same line as it opened; otherwise it closes on its
  // own indented line.
  out += doc.sections.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return out;
}

// Splits the text into lines, skips blanks and lines starting with # or ;, opens a section on
// "[name]" and appends "key = value" entries to the latest section. Bad lines are reported and
// skipped so every error in the file is collected. doc.comments is left empty, so comment lines
// are not kept.
bool ParseDocument(std::string_view text, Document& doc, std::vector<std::string>& errors) {
  doc = {};
  // Success is judged by errors added in this call, so a caller can pass a vector that already
  // holds messages.
  const size_t before = errors.size();
  int lineNo = 0;
  size_t pos = 0;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") pos = 3;  // a byte-order mark from an editor
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = TrimView(text.substr(pos, end - pos));
    // Stepping past the newline ends the loop when the last line has no newline, as end equals the
    // size there.
    pos = end + 1;
    ++lineNo;
    auto err = [&](const std::string& m) {
      errors.push_back("строка " + std::to_string(lineNo) + ": " + m);
    };
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      // "[]" is rejected by the size check, and "[name" by the bracket check.
      if (line.back() != ']' || line.size() < 3) {
        err("неверный заголовок раздела");
        continue;
      }
      Section s;
      s.name = std::string(TrimView(line.substr(1, line.size() - 2)));
      s.line = lineNo;
      doc.sections.push_back(std::move(s));
      continue;
    }
    // Splitting at the first '=' lets a value contain further '=' signs.
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      err("ожидается \"ключ = значение\"");
      continue;
    }
    if (doc.sections.empty()) {
      err("значение вне раздела");
      continue;
    }
    Entry e;
    e.key = std::string(TrimView(line.substr(0, eq)));
    e.line = lineNo;
    std::string_view value = TrimView(line.substr(eq + 1));
    if (e.key.empty()) {
      err("пустой ключ");
      continue;
    }
    // A value starting with a quote must be a full quoted literal and is stored unescaped with
    // quoted set. Anything else is kept verbatim after trimming.
    if (!value.empty() && value[0] == '"') {
      if (!UnquoteText(value, e.value)) {
        err("неверная запись текста в кавычках");
        continue;
      }
      e.quoted = true;
    } else {
      e.value = std::string(value);
    }
    doc.sections.back().entries.push_back(std::move(e));
  }
  return errors.size() == before;
}

// ---- SectionReader -------------------------------------------------------------------------

SectionReader::SectionReader(const Section& s, std::vector<std::string>& errors)
    : s_(s), errors_(errors), used_(s.entries.size(), false) {}

// Same "line N: message" format as ParseDocument, written into the shared error vector.
void SectionReader::Error(int line, const std::string& text) {
  errors_.push_back("строка " + std::to_string(line) + ": " + text);
}

// Scans every entry rather than stopping at the first match, so each duplicate is reported at its
// own line and marked used. The last occurrence is returned, and a missing key returns nullptr
// with no error.
const Entry* SectionReader::Get(std::string_view key) {
  const Entry* found = nullptr;
  for (size_t i = 0; i < s_.entries.size(); ++i) {
    if (s_.entries[i].key == key) {
      if (found) Error(s_.entries[i].line, "ключ " + std::string(key) + " повторяется");
      found = &s_.entries[i];
      used_[i] = true;
    }
  }
  return found;
}

// A missing key returns false silently, so optional keys need no special handling. A quoted value
// or one out of range [0, max] is reported and returns false.
bool SectionReader::Number(std::string_view key, uint64_t max, uint64_t& value) {
  const Entry* e = Get(key);
  if (!e) return false;
  if (e->quoted || !ParseNumber(e->value, max, value)) {
    Error(e->line, std::string(key) + ": ожидается число от 0 до " + std::to_string(max));
    return false;
  }
  return true;
}

bool SectionReader::Bool(std::string_view key, bool& value) {
  const Entry* e = Get(key);
  if (!e) return false;
  if (e->quoted || !ParseBool(e->value, value)) {
    Error(e->line, std::string(key) + ": ожидается yes или no");
    return false;
  }
  return true;
}

bool SectionReader::Text(std::string_view key, std::string& utf8) {
  const Entry* e = Get(key);
  if (!e) return false;
  if (!e->quoted) {
    Error(e->line, std::string(key) + ": текст пишется в двойных кавычках");
    return false;
  }
  utf8 = e->value;
  return true;
}

// Quoted values are rejected, since hex bytes are written bare.
bool SectionReader::Bytes(std::string_view key, std::string& bytes) {
  const Entry* e = Get(key);
  if (!e) return false;
  if (e->quoted || !ParseHexBytes(e->value, bytes)) {
    Error(e->line, std::string(key) + ": ожидаются байты в шестнадцатеричном виде");
    return false;
  }
  return true;
}

void SectionReader::Word16(std::string_view key, uint8_t* at) {
  uint16_t v = 0;
  // v starts at zero, and that zero is what gets written if Num does not store a value.
  Num(key, 0xFFFF, v);
  PutLeU16(at, v);
}

void SectionReader::Word32(std::string_view key, uint8_t* at) {
  uint32_t v = 0;
  Num(key, 0xFFFFFFFF, v);
  PutLeU32(at, v);
}

// The field is zeroed first, so an absent or rejected value leaves zeros. key.raw, if present,
// wins and must be exactly size bytes. Otherwise the text must survive a round trip through
// Windows-1251 and fit in size - 1 bytes. For a 32-byte field, 31 characters is the limit.
void SectionReader::Field(std::string_view key, uint8_t* field, size_t size) {
  std::fill(field, field + size, uint8_t{0});
  const std::string rawKey = std::string(key) + ".raw";
  std::string raw;
  const Entry* rawEntry = nullptr;
  // Finds the last key.raw entry, the same one Get returns, so errors point at the line whose
  // value was used.
  for (auto& e : s_.entries)
    if (e.key == rawKey) rawEntry = &e;
  std::string text;
  // Read before the raw bytes so the text entry is marked used even when key.raw overrides it;
  // otherwise Finish would also call it unknown.
  const bool hasText = Text(key, text);
  if (Bytes(rawKey, raw)) {
    if (raw.size() != size) {
      Error(rawEntry->line, rawKey + ": нужно ровно " + std::to_string(size) + " байт");
      return;
    }
    std::copy(raw.begin(), raw.end(), field);
    // The raw bytes win; a text edited beside them would be dropped without a word.
    if (hasText && FieldText(field, size) != text)
      Error(rawEntry->line, std::string(key) + ": текст не совпадает с " + rawKey +
                                " (исправьте одно и уберите другое)");
    return;
  }
  // With no text and no usable raw bytes the field stays zeroed.
  if (!hasText) return;
  const Entry* e = nullptr;
  for (auto& x : s_.entries)
    if (x.key == key) e = &x;
  const std::string cp = Utf8ToCp1251(text);
  // A character missing from Windows-1251 would not convert back unchanged, so a difference after
  // the round trip means the text cannot be stored.
  if (Cp1251ToUtf8(cp) != text) {
    Error(e->line, std::string(key) + ": текст содержит знаки вне кодировки Windows-1251");
    return;
  }
  if (cp.size() > size - 1) {
    Error(e->line, std::string(key) + ": текст длиннее поля (" + std::to_string(cp.size()) +
                       " знаков, можно " + std::to_string(size - 1) + ")");
    return;
  }
  PutFieldText(field, size, text);
}

// Must run after every key of the section has been read, since any entry not yet marked by Get is
// reported as unknown.
void SectionReader::Finish() {
  for (size_t i = 0; i < s_.entries.size(); ++i)
    if (!used_[i]) Error(s_.entries[i].line, "неизвестный ключ " + s_.entries[i].key);
}

// ---- Algorithms ---------------------------------------------------------------------------

namespace {

std::string YesNo(bool v) { return v ? "yes" : "no"; }


// A file shorter than its header prints as "header = no" and its bytes as "trailing"; only
// those two keys and no further entries may follow. True when the document is such a file.
bool HeaderlessFile(const Document& doc, std::string& trailing, std::vector<std::string>& errors) {
  // Callers have already checked that at least one section exists.
  const Section& first = doc.sections[0];
  if (std::none_of(first.entries.begin(), first.entries.end(),
                   [](const Entry& e) { return e.key == "header"; }))
    return false;
  SectionReader r(first, errors);
  bool header = true;
  // Only "header = no" is accepted. A yes is reported here, and an unreadable value is reported by
  // Bool itself.
  if (r.Bool("header", header) && header)
    r.Error(r.Get("header")->line, "header: допустимо только no (файл короче заголовка)");
  r.Bytes("trailing", trailing);
  // Reports any key other than header and trailing in the first section.
  r.Finish();
  // Later sections may exist as empty headers, but none may hold entries.
  for (size_t i = 1; i < doc.sections.size(); ++i)
    if (!doc.sections[i].entries.empty())
      errors.push_back("строка " + std::to_string(doc.sections[i].line) + ": раздел [" +
                     doc.sections[i].name + "] в файле без заголовка");
  // Returns true even with errors recorded, so the caller stops reading the header either way and
  // judges success by the error count.
  return true;
}

}  // namespace

// Builds one [algorithm] section from the header and text block, then one [param] section per
// record. Keys that only restore odd bytes (".raw", "description.head", "text_block.absent",
// "param_count", "type.stored", "bits_*") are printed only when needed.
Document AlgDocument(const alg::AlgFileLayout& L) {
  using namespace alg;
  Document doc;
  Section h;
  h.name = "algorithm";
  if (L.hasHeader) {
    const uint8_t* p = L.header.data();
    h.Add("number", Hex(LeU16(p + kHdrNumber), 4));
    AddField(h, "name", p + kHdrName, kHdrNameSize);
    AddField(h, "short_name", p + kHdrShort, kHdrShortSize);
    h.Add("text_block", Dec(LeU16(p + kHdrTextFlag)));
    if (L.hasTextBlock) {
      AddField(h, "description", L.textBlock.data() + kTxtText, kTxtTextSize);
      const uint32_t head = LeU32(L.textBlock.data() + kTxtHead);
      // A zero head is the default that AlgFromDocument writes when the key is missing, so it is
      // printed only when nonzero.
      if (head) h.Add("description.head", Hex(head, 8));
    } else if (LeU16(p + kHdrTextFlag) != 0) {
      // The flag asks for a text block the file does not have (it ends before it).
      h.Add("text_block.absent", "yes");
    }
    h.Add("word62", Hex(LeU16(p + kHdrWord62), 4));
    h.Add("word66", Hex(LeU16(p + kHdrWord66), 4));
    h.Add("group_count", Dec(LeU16(p + kHdrGroupCount)));
    // param_count is printed only when it differs from the record count, because parsing otherwise
    // takes the count from the records.
    if (LeU16(p + kHdrParamCount) != L.records.size())
      h.Add("param_count", Dec(LeU16(p + kHdrParamCount)));
  } else {
    h.Add("header", "no");
  }
  if (!L.trailing.empty())
    h.Add("trailing", HexBytes(reinterpret_cast<const uint8_t*>(L.trailing.data()), L.trailing.size()));
  doc.sections.push_back(std::move(h));
  for (auto& r : L.records) {
    Section s;
    s.name = "param";
    const uint8_t* p = r.data();
    // Small internal numbers read best in decimal, fixed controller parameter numbers in hex.
    const uint16_t internal = LeU16(p + kRecInternal);
    // Both spellings parse back through ParseNumber: 200 prints as "200", 0x1234 as "0x1234".
    s.Add("internal", internal < 0x100 ? Dec(internal) : Hex(internal, 4));
    AddField(s, "name", p + kRecName, kRecNameSize);
    AddField(s, "short_name", p + kRecShort, kRecShortSize);
    const uint8_t stored = p[kRecType];
    s.Add("type", Hex(TypeCodeOfStored(stored), 2));
    // Printed only when the stored byte is not the same as its decoded type code, so parsing can
    // restore the exact byte.
    if (TypeCodeOfStored(stored) != stored) s.Add("type.stored", Hex(stored, 2));
    s.Add("size", Dec(p[kRecSize]));
    s.Add("count", Dec(LeU16(p + kRecCount)));
    // Byte A holds mark_a inverted in bit 0, bits_a in bits 1-3 and group in bits 4-7. Example: a
    // = 0x31 prints mark_a = no, group = 3 and no bits_a.
    const uint8_t a = p[kRecByteA], b = p[kRecByteB], c = p[kRecByteC];
    s.Add("mark_a", YesNo((a & 1) == 0));
    // Byte B holds reference inverted in bit 0, size_class in bits 1-2, sub_class in bits 3-4 and
    // bits_b in bits 5-7.
    s.Add("reference", YesNo((b & 1) == 0));
    s.Add("group", Dec(a >> 4));
    s.Add("size_class", Dec((b >> 1) & 3));
    s.Add("sub_class", Dec((b >> 3) & 3));
    // Byte C holds text in bit 0 (not inverted), default_area in bits 1-3 and bits_c in bits 4-7.
    s.Add("text", YesNo(c & 1));
    s.Add("default_area", Dec((c >> 1) & 7));
    s.Add("word0", Hex(LeU16(p + kRecWord0), 4));
    if (a & 0x0E) s.Add("bits_a", Hex(a & 0x0E, 2));
    if (b & 0xE0) s.Add("bits_b", Hex(b & 0xE0, 2));
    if (c & 0xF0) s.Add("bits_c", Hex(c & 0xF0, 2));
    doc.sections.push_back(std::move(s));
  }
  return doc;
}

// Rebuilds the layout from scratch, reading keys with SectionReader and packing bits as
// AlgDocument unpacked them. It keeps going after errors to collect them all and succeeds only if
// it added no errors.
bool AlgFromDocument(const Document& doc, alg::AlgFileLayout& L, std::vector<std::string>& errors) {
  using namespace alg;
  const size_t before = errors.size();
  L = {};
  // Defaults for a full file; HeaderlessFile's case switches both off.
  L.hasHeader = true;
  L.complete = true;
  if (doc.sections.empty() || doc.sections[0].name != "algorithm") {
    errors.push_back("файл должен начинаться с раздела [algorithm]");
    return false;
  }
  if (HeaderlessFile(doc, L.trailing, errors)) {
    L.hasHeader = L.complete = false;
    return errors.size() == before;
  }
  bool paramCountGiven = false;
  uint16_t paramCount = 0;
  {
    SectionReader r(doc.sections[0], errors);
    uint8_t* p = L.header.data();
    uint16_t v16 = 0;
    // The missing-key error is added only when the key is absent; a present key with a bad value
    // is left to Num's own handling.
    if (!r.Num("number", 0xFFFF, v16) && !r.Get("number"))
      errors.push_back("строка " + std::to_string(doc.sections[0].line) + ": нет ключа number");
    PutLeU16(p + kHdrNumber, v16);
    r.Field("name", p + kHdrName, kHdrNameSize);
    r.Field("short_name", p + kHdrShort, kHdrShortSize);
    r.Word16("text_block", p + kHdrTextFlag);
    const uint16_t textFlag = LeU16(p + kHdrTextFlag);
    // Fetched up front so description is marked used even when no text block exists. It then gets
    // the specific error below instead of Finish's unknown-key message.
    const Entry* desc = r.Get("description");
    bool absent = false;
    r.Bool("text_block.absent", absent);
    // A nonzero flag normally means a text block, unless text_block.absent keeps the flag while
    // leaving out the block.
    L.hasTextBlock = textFlag != 0 && !absent;
    if (L.hasTextBlock) {
      r.Field("description", L.textBlock.data() + kTxtText, kTxtTextSize);
      uint32_t head = 0;
      r.Num("description.head", 0xFFFFFFFF, head);
      PutLeU32(L.textBlock.data() + kTxtHead, head);
    } else if (desc) {
      r.Error(desc->line, absent ? "description не сочетается с text_block.absent"
                                 : "description требует text_block, отличного от 0");
    }
    r.Word16("word62", p + kHdrWord62);
    r.Word16("word66", p + kHdrWord66);
    r.Word16("group_count", p + kHdrGroupCount);
    // Remembered here and written only after all records are counted, since the header value
    // depends on them.
    paramCountGiven = r.Num("param_count", 0xFFFF, paramCount);
    r.Bytes("trailing", L.trailing);
    r.Finish();
  }
  for (size_t i = 1; i < doc.sections.size(); ++i) {
    const Section& s = doc.sections[i];
    if (s.name != "param") {
      errors.push_back("строка " + std::to_string(s.line) + ": неизвестный раздел [" + s.name + "]");
      continue;
    }
    SectionReader r(s, errors);
    RecordBytes rec{};
    uint8_t* p = rec.data();
    uint16_t v16 = 0;
    uint8_t v8 = 0;
    r.Num("internal", 0xFFFF, v16);
    PutLeU16(p + kRecInternal, v16);
    r.Field("name", p + kRecName, kRecNameSize);
    r.Field("short_name", p + kRecShort, kRecShortSize);
    uint8_t type = 0, stored = 0;
    // With type.stored present it must decode to the given type. Without it, the type byte is
    // stored as written, and types 1 to 3 are reported because those bytes decode to other codes.
    const bool hasType = r.Num("type", 0xFF, type);
    if (r.Num("type.stored", 0xFF, stored)) {
      if (hasType && TypeCodeOfStored(stored) != type)
        r.Error(s.line, "type.stored " + Hex(stored, 2) + " читается как " +
                            Hex(TypeCodeOfStored(stored), 2) + ", а не " + Hex(type, 2));
    } else {
      stored = type;
      if (type >= 1 && type <= 3)
        r.Error(s.line, "тип " + Hex(type, 2) + " нельзя записать: байты 1, 2, 3 читаются как "
                        "0x81, 0xC4, 0x92");
    }
    p[kRecType] = stored;
    v8 = 0;
    r.Num("size", 0xFF, v8);
    p[kRecSize] = v8;
    r.Word16("count", p + kRecCount);
    // All flags and sub-fields default to zero or false when absent. mark_a and reference are
    // inverted, so their absence sets bit 0 of bytes A and B.
    bool markA = false, reference = false, text = false;
    uint8_t group = 0, sizeClass = 0, subClass = 0, area = 0, bitsA = 0, bitsB = 0, bitsC = 0;
    r.Bool("mark_a", markA);
    r.Bool("reference", reference);
    r.Bool("text", text);
    r.Num("group", 15, group);
    r.Num("size_class", 3, sizeClass);
    r.Num("sub_class", 3, subClass);
    r.Num("default_area", 7, area);
    r.Word16("word0", p + kRecWord0);
    // Extra bits may only fill the positions the named sub-fields leave free; anything else is
    // reported. The masks below still drop it.
    if (r.Num("bits_a", 0xFF, bitsA) && (bitsA & ~0x0E))
      r.Error(s.line, "bits_a: допустимы только биты 0x0E");
    if (r.Num("bits_b", 0xFF, bitsB) && (bitsB & ~0xE0))
      r.Error(s.line, "bits_b: допустимы только биты 0xE0");
    if (r.Num("bits_c", 0xFF, bitsC) && (bitsC & ~0xF0))
      r.Error(s.line, "bits_c: допустимы только биты 0xF0");
    // Packs byte A; group is capped at 15 by Num, so the shift stays in the top nibble. Example:
    // mark_a = no, group = 3 gives 0x31.
    p[kRecByteA] = static_cast<uint8_t>((markA ? 0 : 1) | (bitsA & 0x0E) | (group << 4));
    p[kRecByteB] = static_cast<uint8_t>((reference ? 0 : 1) | (sizeClass << 1) | (subClass << 3) |
                                        (bitsB & 0xE0));
    p[kRecByteC] = static_cast<uint8_t>((text ? 1 : 0) | (area << 1) | (bitsC & 0xF0));
    r.Finish();
    L.records.push_back(rec);
  }
  // Reported because the count written below is only 16 bits wide and would be truncated.
  if (L.records.size() > 0xFFFF) errors.push_back("больше 65535 параметров");
  PutLeU16(L.header.data() + kHdrParamCount,
           paramCountGiven ? paramCount : static_cast<uint16_t>(L.records.size()));
  return errors.size() == before;
}

// ---- Modules ------------------------------------------------------------------------------

namespace {
const char* kAreaKeys[4] = {"ram_internal", "ram_external", "rom_internal", "rom_external"};
}

// Builds one [module] section from the header and one [algorithms] section with an "entry" per
// table row, printed as "ALGORITHM INTERNAL [WORD0]".
Document ModDocument(const mod::ModFileLayout& L) {
  using namespace mod;
  Document doc;
  Section h;
  h.name = "module";
  if (L.hasHeader) {
    const uint8_t* p = L.header.data();
    h.Add("number", Hex(LeU16(p + kHdrNumber), 4));
    AddField(h, "name", p + kHdrName, kHdrNameSize);
    h.Add("first_flexible", Hex(LeU16(p + kHdrFirstFlexible), 4));
    h.Add("queue_area", Dec(LeU16(p + kHdrAreaSizes)));
    h.Add("param_table", Dec(LeU16(p + kHdrAreaSizes + 2)));
    h.Add("flexible_table", Dec(LeU16(p + kHdrAreaSizes + 4)));
    // Each of the four memory areas gets a _size and a _start key, both 32-bit, laid out 4 bytes
    // apart in two parallel arrays.
    for (int a = 0; a < 4; ++a) {
      h.Add(std::string(kAreaKeys[a]) + "_size", Dec(LeU32(p + kHdrMemSizes + 4 * a)));
      h.Add(std::string(kAreaKeys[a]) + "_start", Hex(LeU32(p + kHdrMemStarts + 4 * a), 8));
    }
    h.Add("word102", Hex(LeU16(p + kHdrWord102), 4));
    // Printed only on mismatch, matching how ModFromDocument derives the count from the entries.
    if (LeU16(p + kHdrEntryCount) != L.entries.size())
      h.Add("entry_count", Dec(LeU16(p + kHdrEntryCount)));
  } else {
    h.Add("header", "no");
  }
  if (!L.trailing.empty())
    h.Add("trailing", HexBytes(reinterpret_cast<const uint8_t*>(L.trailing.data()), L.trailing.size()));
  doc.sections.push_back(std::move(h));
  Section s;
  s.name = "algorithms";
  for (auto& e : L.entries) {
    // Algorithm in 4-digit hex, internal number in decimal, e.g. "0x0102 5". Word0 is appended
    // only when nonzero, since parsing defaults it to zero.
    std::string v = Hex(LeU16(&e[kEntAlgorithm]), 4) + " " + Dec(LeU16(&e[kEntInternal]));
    if (LeU16(&e[kEntWord0])) v += " " + Hex(LeU16(&e[kEntWord0]), 4);
    s.Add("entry", v);
  }
  doc.sections.push_back(std::move(s));
  return doc;
}

// Mirrors ModDocument: header keys via SectionReader, then every "entry" line of each [algorithms]
// section becomes one table row. Several [algorithms] sections all append to the same table.
bool ModFromDocument(const Document& doc, mod::ModFileLayout& L, std::vector<std::string>& errors) {
  using namespace mod;
  const size_t before = errors.size();
  L = {};
  L.hasHeader = true;
  L.complete = true;
  if (doc.sections.empty() || doc.sections[0].name != "module") {
    errors.push_back("файл должен начинаться с раздела [module]");
    return false;
  }
  if (HeaderlessFile(doc, L.trailing, errors)) {
    L.hasHeader = L.complete = false;
    return errors.size() == before;
  }
  bool countGiven = false;
  uint16_t count = 0;
  {
    SectionReader r(doc.sections[0], errors);
    uint8_t* p = L.header.data();
    uint16_t v16 = 0;
    if (!r.Num("number", 0xFFFF, v16) && !r.Get("number"))
      errors.push_back("строка " + std::to_string(doc.sections[0].line) + ": нет ключа number");
    PutLeU16(p + kHdrNumber, v16);
    r.Field("name", p + kHdrName, kHdrNameSize);
    // Parallel arrays: the key at index i is written at the offset with the same index.
    const char* words[4] = {"first_flexible", "queue_area", "param_table", "flexible_table"};
    const size_t offs[4] = {kHdrFirstFlexible, kHdrAreaSizes, kHdrAreaSizes + 2, kHdrAreaSizes + 4};
    for (int i = 0; i < 4; ++i) {
      r.Word16(words[i], p + offs[i]);
    }
    for (int a = 0; a < 4; ++a) {
      r.Word32(std::string(kAreaKeys[a]) + "_size", p + kHdrMemSizes + 4 * a);
      r.Word32(std::string(kAreaKeys[a]) + "_start", p + kHdrMemStarts + 4 * a);
    }
    r.Word16("word102", p + kHdrWord102);
    countGiven = r.Num("entry_count", 0xFFFF, count);
    r.Bytes("trailing", L.trailing);
    r.Finish();
  }
  for (size_t i = 1; i < doc.sections.size(); ++i) {
    const Section& s = doc.sections[i];
    if (s.name != "algorithms") {
      errors.push_back("строка " + std::to_string(s.line) + ": неизвестный раздел [" + s.name + "]");
      continue;
    }
    for (auto& e : s.entries) {
      auto fail = [&](const std::string& m) {
        errors.push_back("строка " + std::to_string(e.line) + ": " + m);
      };
      if (e.key != "entry") {
        fail("неизвестный ключ " + e.key);
        continue;
      }
      std::vector<std::string> parts;
      std::string cur;
      // The appended space flushes the last token, so "0x0102  5" splits into two parts however
      // many spaces or tabs separate them.
      for (char c : e.value + " ") {
        if (c == ' ' || c == '\t') {
          if (!cur.empty()) parts.push_back(cur);
          cur.clear();
        } else {
          cur += c;
        }
      }
      uint64_t v[3] = {0, 0, 0};
      // Quoted values and any count other than 2 or 3 numbers are rejected; each number must fit
      // in 16 bits.
      bool ok = !e.quoted && (parts.size() == 2 || parts.size() == 3);
      for (size_t k = 0; ok && k < parts.size(); ++k) ok = ParseNumber(parts[k], 0xFFFF, v[k]);
      if (!ok) {
        fail("entry: ожидается \"АЛГОРИТМ ВНУТРЕННИЙ_НОМЕР [СЛОВО0]\", числа до 65535");
        continue;
      }
      EntryBytes eb{};
      PutLeU16(&eb[kEntAlgorithm], static_cast<uint16_t>(v[0]));
      PutLeU16(&eb[kEntInternal], static_cast<uint16_t>(v[1]));
      // v[2] stays zero when the optional third number is left out.
      PutLeU16(&eb[kEntWord0], static_cast<uint16_t>(v[2]));
      L.entries.push_back(eb);
    }
  }
  // The entry count in the header is 16 bits, so a larger table cannot be described.
  if (L.entries.size() > 0xFFFF) errors.push_back("больше 65535 алгоритмов");
  PutLeU16(L.header.data() + kHdrEntryCount,
           countGiven ? count : static_cast<uint16_t>(L.entries.size()));
  return errors.size() == before;
}

std::string PrintAlg(const alg::AlgFileLayout& layout) { return Render(AlgDocument(layout)); }
bool ParseAlg(std::string_view text, alg::AlgFileLayout& layout, std::vector<std::string>& errors) {
  Document doc;
  // Syntax errors stop here, before any layout field is touched; both stages append to the same
  // error vector.
  if (!ParseDocument(text, doc, errors)) return false;
  return AlgFromDocument(doc, layout, errors);
}
std::string PrintMod(const mod::ModFileLayout& layout) { return Render(ModDocument(layout)); }
bool ParseMod(std::string_view text, mod::ModFileLayout& layout, std::vector<std::string>& errors) {
  Document doc;
  if (!ParseDocument(text, doc, errors)) return false;
  return ModFromDocument(doc, layout, errors);
}

}  // namespace ctl::libtext
