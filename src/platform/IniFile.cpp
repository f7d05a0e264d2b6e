#include "platform/IniFile.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/Files.h"
#include "platform/Text.h"

namespace ctl {
namespace {

std::string Key1251(std::string_view utf8) { return UpperCp1251(Trim(Utf8ToCp1251(utf8))); }

bool IsGarbage(std::string_view raw) {
  for (char c : raw) {
    auto b = static_cast<uint8_t>(c);
    if (b < 0x20 && b != '\t') return true;
  }
  return false;
}

}  // namespace

IniFile::IniFile(std::string path) : path_(std::move(path)) {
  std::string bytes, err;
  if (!ReadFileBytes(path_, bytes, &err)) {
    struct stat st{};
    if (::stat(path_.c_str(), &st) == 0 || errno != ENOENT) loadError_ = err;
    bytes.clear();
  }
  Parse(bytes);
}

IniFile IniFile::FromBytes(std::string_view cp1251) {
  IniFile f;
  f.Parse(cp1251);
  return f;
}

void IniFile::Parse(std::string_view bytes) {
  lines_.clear();
  size_t i = 0;
  while (i < bytes.size()) {
    size_t e = bytes.find_first_of("\r\n", i);
    Line line;
    if (e == std::string_view::npos) {
      line.raw = std::string(bytes.substr(i));
      i = bytes.size();
    } else {
      line.raw = std::string(bytes.substr(i, e - i));
      if (bytes[e] == '\r' && e + 1 < bytes.size() && bytes[e + 1] == '\n')
        line.eol = "\r\n";
      else
        line.eol = std::string(1, bytes[e]);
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
  line.value.clear();
  if (IsGarbage(line.raw)) return;
  std::string_view t = TrimView(line.raw);
  if (t.empty() || t[0] == ';') return;
  if (t[0] == '[') {
    size_t close = t.find(']');
    std::string_view name = t.substr(1, close == std::string_view::npos ? t.npos : close - 1);
    line.kind = Kind::Section;
    line.name = UpperCp1251(TrimView(name));
    return;
  }
  size_t eq = t.find('=');
  if (eq == std::string_view::npos) return;
  std::string_view key = TrimView(t.substr(0, eq));
  if (key.empty()) return;
  std::string_view val = TrimView(t.substr(eq + 1));
  if (val.size() >= 2 && (val.front() == '"' || val.front() == '\'') && val.back() == val.front())
    val = val.substr(1, val.size() - 2);
  line.kind = Kind::Key;
  line.name = UpperCp1251(key);
  line.value = std::string(val);
}

void IniFile::Reindex() {
  sections_.clear();
  firstOf_.clear();
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i].kind != Kind::Section) continue;
    if (!sections_.empty()) sections_.back().end = i;
    sections_.push_back({i, lines_.size()});
    firstOf_.emplace(lines_[i].name, sections_.size() - 1);
  }
}

const IniFile::SectionRange* IniFile::Find(std::string_view upperName) const {
  auto it = firstOf_.find(std::string(upperName));
  return it == firstOf_.end() ? nullptr : &sections_[it->second];
}

const IniFile::Line* IniFile::FindKey(std::string_view section, std::string_view key) const {
  const SectionRange* s = Find(Key1251(section));
  if (!s) return nullptr;
  std::string k = Key1251(key);
  for (size_t i = s->header + 1; i < s->end; ++i)
    if (lines_[i].kind == Kind::Key && lines_[i].name == k) return &lines_[i];
  return nullptr;
}

bool IniFile::SectionExists(std::string_view section) const {
  return Find(Key1251(section)) != nullptr;
}

bool IniFile::ValueExists(std::string_view section, std::string_view key) const {
  return FindKey(section, key) != nullptr;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view def) const {
  const Line* l = FindKey(section, key);
  return l ? Cp1251ToUtf8(l->value) : std::string(def);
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
  const SectionRange* s = Find(Key1251(section));
  if (!s) return out;
  for (size_t i = s->header + 1; i < s->end; ++i) {
    const Line& l = lines_[i];
    if (l.kind != Kind::Key) continue;
    std::string_view t = TrimView(l.raw);
    out.emplace_back(Cp1251ToUtf8(TrimView(t.substr(0, t.find('=')))), Cp1251ToUtf8(l.value));
  }
  return out;
}

std::vector<std::string> IniFile::ReadSections() const {
  std::vector<std::string> out;
  for (size_t i = 0; i < sections_.size(); ++i) {
    const Line& l = lines_[sections_[i].header];
    if (firstOf_.at(l.name) != i) continue;
    std::string_view t = TrimView(l.raw);
    size_t close = t.find(']');
    out.push_back(
        Cp1251ToUtf8(TrimView(t.substr(1, close == std::string_view::npos ? t.npos : close - 1))));
  }
  return out;
}

std::string IniFile::NewEol() const {
  for (const Line& l : lines_)
    if (!l.eol.empty()) return l.eol;
  return "\r\n";
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  std::string sec = Trim(Utf8ToCp1251(section));
  std::string k = Trim(Utf8ToCp1251(key));
  std::string v = Utf8ToCp1251(value);
  Line line;
  line.raw = k + "=" + v;
  Classify(line);
  modified_ = true;
  const SectionRange* s = Find(UpperCp1251(sec));
  std::string eol = NewEol();
  if (!s) {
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
  std::string uk = UpperCp1251(k);
  size_t last = s->header;
  for (size_t i = s->header + 1; i < s->end; ++i) {
    Line& l = lines_[i];
    if (l.kind == Kind::Key && l.name == uk) {
      line.eol = l.eol;
      l = std::move(line);
      return;  // same kinds of lines: the index stays valid
    }
    if (l.kind != Kind::Other || !TrimView(l.raw).empty()) last = i;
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
  const SectionRange* s = Find(Key1251(section));
  if (!s) return;
  std::string k = Key1251(key);
  for (size_t i = s->header + 1; i < s->end; ++i) {
    if (lines_[i].kind == Kind::Key && lines_[i].name == k) {
      lines_.erase(lines_.begin() + static_cast<long>(i));
      modified_ = true;
      Reindex();
      return;
    }
  }
}

void IniFile::EraseSection(std::string_view section) {
  std::string name = Key1251(section);
  bool any = false;
  for (size_t i = sections_.size(); i-- > 0;) {
    const SectionRange& r = sections_[i];
    if (lines_[r.header].name != name) continue;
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
  lines_.resize(sections_.front().header);
  modified_ = true;
  Reindex();
}

std::string IniFile::Bytes() const {
  std::string out;
  for (const Line& l : lines_) {
    out += l.raw;
    out += l.eol;
  }
  return out;
}

bool IniFile::UpdateFile(std::string* error) {
  if (!modified_) return true;
  if (!loadError_.empty()) {
    if (error) *error = loadError_;
    return false;
  }
  if (path_.empty()) {
    if (error) *error = "Не задано имя файла настроек";
    return false;
  }
  if (!WriteFileAtomic(path_, Bytes(), error)) return false;
  modified_ = false;
  return true;
}

}  // namespace ctl
