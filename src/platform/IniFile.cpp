/*
 * Keeps a settings file as a list of its lines, each with its raw text, line ending and parsed
 * kind, so a save changes only the lines that were written and leaves comments, spacing and
 * unknown lines as they were. Parse decodes the bytes to UTF-8 by their byte-order mark, Classify
 * fills the name, upper-cased name and value of each line, and Reindex rebuilds the section ranges
 * and the first-section-by-name map that every lookup uses. Each edit that adds or removes lines
 * calls Reindex again, and Bytes re-encodes the text in the file's original form for UpdateFile.
 */
#include "platform/IniFile.h"

#include <cerrno>

#include "platform/FileNames.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace ctl {
namespace {

// The blanks of the profile services: trimmed around names and values.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\x1A' || c == '\x0B' || c == '\x0C'; }

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// A name or value ends at NUL; blanks around what is left go.
std::string_view Clean(std::string_view s) { return TrimBlanks(s.substr(0, s.find('\0'))); }

// Names compare in upper case after cleaning, so "Port", " PORT " and "port" find the same key.
std::string NameKey(std::string_view utf8) { return UpperUtf8(Clean(utf8)); }

// UTF-16 text to UTF-8; a lone surrogate becomes U+FFFD and an odd last byte is dropped.
std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian) {
  std::string out;
  out.reserve(bytes.size());
  auto unit = [&](size_t i) -> char32_t {
    auto a = static_cast<uint8_t>(bytes[i]), b = static_cast<uint8_t>(bytes[i + 1]);
    return bigEndian ? static_cast<char32_t>(a << 8 | b) : static_cast<char32_t>(b << 8 | a);
  };
  const size_t n = bytes.size() & ~size_t{1};
  for (size_t i = 0; i < n; i += 2) {
    char32_t c = unit(i);
    // A high surrogate joins only with a following low one: D83D DE00 gives 0x10000 + (0x3D << 10)
    // + 0x200 = U+1F600.
    if (c >= 0xD800 && c <= 0xDBFF && i + 3 < n && unit(i + 2) >= 0xDC00 && unit(i + 2) <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
      i += 2;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return out;
}

// UTF-8 to UTF-16; a malformed sequence becomes U+FFFD.
std::string Utf8ToUtf16(std::string_view in, bool bigEndian) {
  std::string out;
  out.reserve(in.size() * 2);
  auto put = [&](char32_t u) {
    char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out += bigEndian ? hi : lo;
    out += bigEndian ? lo : hi;
  };
  size_t i = 0;
  while (i < in.size()) {
    auto b = static_cast<uint8_t>(in[i]);
    // The lead byte fixes the sequence length; a stray continuation byte or a byte of 0xF8 and
    // above gets length 0 and is rejected.
    int len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    bool ok = len != 0 && i + static_cast<size_t>(len) <= in.size();
    for (int k = 1; ok && k < len; ++k) {
      auto c = static_cast<uint8_t>(in[i + static_cast<size_t>(k)]);
      ok = (c & 0xC0) == 0x80;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (!ok || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      put(0xFFFD);
      // A bad sequence costs one byte, so decoding resumes at the next byte rather than skipping
      // the whole claimed sequence.
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      // U+1F600 goes back out as D83D then DE00, the reverse of the pairing in Utf16ToUtf8.
      put(0xD800 + ((cp - 0x10000) >> 10));
      put(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      put(cp);
    }
    i += static_cast<size_t>(len);
  }
  return out;
}

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
constexpr std::string_view kUtf16BeBom = "\xFE\xFF";

}  // namespace

IniFile::IniFile(std::string path) : path_(std::move(path)) {
  std::string bytes, err;
  if (!ReadFileBytes(path_, bytes, &err, kMaxSettingsFileSize)) {
    // A missing file is simply an empty one; any other read failure is kept in loadError_ so
    // UpdateFile will not overwrite a file it could not read.
    if (StatUtf8(path_).error != ENOENT) loadError_ = err;
    bytes.clear();
  }
  Parse(bytes);
}

IniFile IniFile::FromBytes(std::string_view bytes) {
  IniFile f;
  f.Parse(bytes);
  return f;
}

void IniFile::Parse(std::string_view bytes) {
  lines_.clear();
  // The text of the file as UTF-8: a byte-order mark says which form it has.
  std::string text;
  // Without a byte-order mark the bytes are taken as Windows-1251.
  if (bytes.substr(0, 3) == kUtf8Bom) {
    encoding_ = Encoding::Utf8;
    text = std::string(bytes.substr(3));
  } else if (bytes.substr(0, 2) == kUtf16LeBom) {
    encoding_ = Encoding::Utf16Le;
    text = Utf16ToUtf8(bytes.substr(2), false);
  } else if (bytes.substr(0, 2) == kUtf16BeBom) {
    encoding_ = Encoding::Utf16Be;
    text = Utf16ToUtf8(bytes.substr(2), true);
  } else {
    encoding_ = Encoding::Cp1251;
    text = Cp1251ToUtf8(bytes);
  }
  std::string_view all(text);
  size_t i = 0;
  while (i < all.size()) {
    size_t e = all.find_first_of("\r\n", i);
    Line line;
    if (e == std::string_view::npos) {
      line.raw = std::string(all.substr(i));
      i = all.size();
    } else {
      line.raw = std::string(all.substr(i, e - i));
      // CR LF, a lone CR and a lone LF are each kept as the line's eol, so Bytes writes the
      // endings back unchanged: "a\r\nb" gives "a" with "\r\n" and "b" with an empty eol.
      if (all[e] == '\r' && e + 1 < all.size() && all[e + 1] == '\n')
        line.eol = "\r\n";
      else
        line.eol = std::string(1, all[e]);
      i = e + line.eol.size();
    }
    Classify(line);
    lines_.push_back(std::move(line));
  }
  Reindex();
}

void IniFile::Classify(Line& line) {
  line.kind = Kind::Other;
  line.name.clear();
  line.upper.clear();
  line.value.clear();
  std::string_view t = TrimBlanks(line.raw);
  // Blank lines, ';' comments and lines starting with NUL stay Kind::Other and are written back as
  // they were.
  if (t.empty() || t[0] == ';' || t[0] == '\0') return;
  if (t[0] == '[') {
    size_t close = t.find(']');
    line.kind = Kind::Section;
    line.name = std::string(Clean(t.substr(1, close == std::string_view::npos ? t.npos : close - 1)));
    line.upper = UpperUtf8(line.name);
    return;
  }
  size_t eq = t.find('=');
  // A line with no '=', or with an empty name before it, is kept as Other.
  if (eq == std::string_view::npos) return;
  std::string_view key = Clean(t.substr(0, eq));
  if (key.empty()) return;
  std::string_view val = Clean(t.substr(eq + 1));
  // One pair of matching quotes around the value is removed: name = "x y" gives the value x y.
  if (val.size() >= 2 && (val.front() == '"' || val.front() == '\'') && val.back() == val.front())
    val = val.substr(1, val.size() - 2);
  line.kind = Kind::Key;
  line.name = std::string(key);
  line.upper = UpperUtf8(key);
  line.value = std::string(val);
}

void IniFile::Reindex() {
  sections_.clear();
  firstOf_.clear();
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i].kind != Kind::Section) continue;
    // Each section runs from its header to the next header, and the last one to the end of the
    // file; lines before the first header belong to no section.
    if (!sections_.empty()) sections_.back().end = i;
    sections_.push_back({i, lines_.size()});
    // emplace leaves an existing entry alone, so for a repeated section name only the first one is
    // found by lookups.
    firstOf_.emplace(lines_[i].upper, sections_.size() - 1);
  }
}

const IniFile::SectionRange* IniFile::Find(std::string_view upperName) const {
  auto it = firstOf_.find(std::string(upperName));
  return it == firstOf_.end() ? nullptr : &sections_[it->second];
}

const IniFile::Line* IniFile::FindKey(std::string_view section, std::string_view key) const {
  const SectionRange* s = Find(NameKey(section));
  if (!s) return nullptr;
  std::string k = NameKey(key);
  // Only the first section of that name is searched, and the first matching key in it wins.
  for (size_t i = s->header + 1; i < s->end; ++i)
    if (lines_[i].kind == Kind::Key && lines_[i].upper == k) return &lines_[i];
  return nullptr;
}

bool IniFile::SectionExists(std::string_view section) const {
  return Find(NameKey(section)) != nullptr;
}

bool IniFile::ValueExists(std::string_view section, std::string_view key) const {
  return FindKey(section, key) != nullptr;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view def) const {
  const Line* l = FindKey(section, key);
  return l ? l->value : std::string(def);
}

int32_t IniFile::ReadInteger(std::string_view section, std::string_view key, int32_t def) const {
  const Line* l = FindKey(section, key);
  return l ? StrToIntDef(l->value, def) : def;
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool def) const {
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

std::vector<std::string> IniFile::ReadSection(std::string_view section) const {
  std::vector<std::string> keys;
  for (auto& kv : ReadSectionValues(section)) keys.push_back(std::move(kv.first));
  return keys;
}

std::vector<std::pair<std::string, std::string>> IniFile::ReadSectionValues(
    std::string_view section) const {
  std::vector<std::pair<std::string, std::string>> out;
  const SectionRange* s = Find(NameKey(section));
  if (!s) return out;
  for (size_t i = s->header + 1; i < s->end; ++i) {
    const Line& l = lines_[i];
    if (l.kind == Kind::Key) out.emplace_back(l.name, l.value);
  }
  return out;
}

std::vector<std::string> IniFile::ReadSections() const {
  std::vector<std::string> out;
  for (size_t i = 0; i < sections_.size(); ++i) {
    const Line& l = lines_[sections_[i].header];
    // A repeated section is listed once, in the spelling of its first header.
    if (firstOf_.at(l.upper) == i) out.push_back(l.name);
  }
  return out;
}

std::string IniFile::NewEol() const {
  for (const Line& l : lines_)
    if (!l.eol.empty()) return l.eol;
  // New lines follow the file's first line ending; a file with none gets CR LF.
  return "\r\n";
}

std::string IniFile::Storable(std::string_view utf8) const {
  // For a Windows-1251 file the text is passed through that code page and back, so what is kept in
  // memory is what will read back after saving.
  if (encoding_ == Encoding::Cp1251) return Cp1251ToUtf8(Utf8ToCp1251(utf8));
  return std::string(utf8);
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  std::string sec = Storable(Clean(section));
  std::string k = Storable(Clean(key));
  std::string v = Storable(value);
  // The file counts as modified even when the value written equals the stored one.
  modified_ = true;
  const SectionRange* s = Find(UpperUtf8(sec));
  std::string eol = NewEol();
  Line line;
  line.raw = k + "=" + v;
  Classify(line);
  if (!s) {
    // The old last line gets an ending first so the new header does not join it on the same line.
    if (!lines_.empty() && lines_.back().eol.empty()) lines_.back().eol = eol;
    Line header;
    header.raw = "[" + sec + "]";
    header.eol = eol;
    Classify(header);
    lines_.push_back(std::move(header));
    line.eol = eol;
    lines_.push_back(std::move(line));
    Reindex();
    return;
  }
  const std::string uk = UpperUtf8(k);
  size_t last = s->header;
  for (size_t i = s->header + 1; i < s->end; ++i) {
    Line& l = lines_[i];
    if (l.kind == Kind::Key && l.upper == uk) {
      // The key keeps the file's spelling of its name.
      line.raw = l.name + "=" + v;
      Classify(line);
      line.eol = l.eol;
      l = std::move(line);
      return;  // same kinds of lines: the index stays valid
    }
    // Trailing blank lines of the section are not counted here, so they stay between the new key
    // and the next header.
    if (l.kind != Kind::Other || !TrimBlanks(l.raw).empty()) last = i;
  }
  // A new key goes after the section's last non-blank line.
  line.eol = eol;
  if (lines_[last].eol.empty()) lines_[last].eol = eol;
  lines_.insert(lines_.begin() + static_cast<long>(last) + 1, std::move(line));
  Reindex();
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, int32_t value) {
  WriteString(section, key, std::to_string(value));
}

void IniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

void IniFile::DeleteKey(std::string_view section, std::string_view key) {
  const SectionRange* s = Find(NameKey(section));
  if (!s) return;
  std::string k = NameKey(key);
  for (size_t i = s->header + 1; i < s->end; ++i) {
    if (lines_[i].kind == Kind::Key && lines_[i].upper == k) {
      // Only the first matching key is removed; duplicates further down stay.
      lines_.erase(lines_.begin() + static_cast<long>(i));
      modified_ = true;
      Reindex();
      return;
    }
  }
}

void IniFile::EraseSection(std::string_view section) {
  std::string name = NameKey(section);
  bool any = false;
  // Sections are erased from last to first so removing one does not shift the ranges of those
  // still to be visited; every section of that name goes.
  for (size_t i = sections_.size(); i-- > 0;) {
    const SectionRange& r = sections_[i];
    if (lines_[r.header].upper != name) continue;
    lines_.erase(lines_.begin() + static_cast<long>(r.header),
                 lines_.begin() + static_cast<long>(r.end));
    any = true;
  }
  if (any) {
    modified_ = true;
    Reindex();
  }
}

void IniFile::EraseAllSections() {
  if (sections_.empty()) return;
  // Lines before the first header, such as leading comments, are kept.
  lines_.resize(sections_.front().header);
  modified_ = true;
  Reindex();
}

std::string IniFile::Bytes() const {
  std::string text;
  for (const Line& l : lines_) {
    text += l.raw;
    text += l.eol;
  }
  // The text goes back in the form it was read in, with the same byte-order mark.
  switch (encoding_) {
    case Encoding::Cp1251: return Utf8ToCp1251(text);
    case Encoding::Utf8: return std::string(kUtf8Bom) + text;
    case Encoding::Utf16Le: return std::string(kUtf16LeBom) + Utf8ToUtf16(text, false);
    case Encoding::Utf16Be: return std::string(kUtf16BeBom) + Utf8ToUtf16(text, true);
  }
  return text;
}

bool IniFile::UpdateFile(std::string* error) {
  // An unchanged file is never written, so a failed load or a missing path matters only once
  // something was changed.
  if (!modified_) return true;
  if (!loadError_.empty()) {
    if (error) *error = loadError_;
    return false;
  }
  if (path_.empty()) {
    // A file made by FromBytes has no path and cannot be saved.
    if (error) *error = "Не задано имя файла настроек";
    return false;
  }
  if (!WriteFileAtomic(path_, Bytes(), error)) return false;
  modified_ = false;
  return true;
}

}  // namespace ctl
