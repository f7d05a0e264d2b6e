#include "uninstall/Description.h"

#include <cstdint>

#include "platform/Text.h"

namespace ctl::uninstall {
namespace {

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian) {
  std::string out;
  out.reserve(bytes.size());
  auto unit = [&](size_t i) -> uint16_t {
    auto a = static_cast<uint8_t>(bytes[i]), b = static_cast<uint8_t>(bytes[i + 1]);
    return bigEndian ? static_cast<uint16_t>(a << 8 | b) : static_cast<uint16_t>(b << 8 | a);
  };
  size_t n = bytes.size() & ~size_t{1};
  for (size_t i = 0; i < n; i += 2) {
    char32_t c = unit(i);
    if (c >= 0xD800 && c <= 0xDBFF && i + 3 < n) {
      char32_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      } else {
        c = 0xFFFD;
      }
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return out;
}

bool HasControl(std::string_view line) {
  for (char c : line) {
    auto b = static_cast<uint8_t>(c);
    if ((b < 0x20 && b != '\t') || b == 0x7F) return true;
  }
  return false;
}

std::string Unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  return std::string(v);
}

const std::vector<TDescription::TEntry>& NoEntries() {
  static const std::vector<TDescription::TEntry> none;
  return none;
}

}  // namespace

std::string DecodeDescriptionText(std::string_view bytes) {
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") return std::string(bytes.substr(3));
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE") return Utf16ToUtf8(bytes.substr(2), false);
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF") return Utf16ToUtf8(bytes.substr(2), true);
  return Cp1251ToUtf8(bytes);
}

TDescription TDescription::Parse(std::string_view bytes) {
  TDescription d;
  std::string text = DecodeDescriptionText(bytes);
  std::string_view all(text);
  TSection* current = nullptr;
  size_t i = 0;
  while (i < all.size()) {
    size_t e = all.find_first_of("\r\n", i);
    std::string_view line = all.substr(i, e == std::string_view::npos ? all.npos : e - i);
    i = e == std::string_view::npos ? all.size() : e + 1;
    if (HasControl(line)) continue;
    std::string_view t = TrimView(line);
    if (t.empty() || t[0] == ';') continue;
    if (t[0] == '[') {
      size_t close = t.find(']');
      std::string upper =
          UpperUtf8(TrimView(t.substr(1, close == std::string_view::npos ? t.npos : close - 1)));
      // Of duplicate sections the first wins: the lines of a later one are skipped.
      current = nullptr;
      if (d.index_.emplace(upper, d.sections_.size()).second) {
        d.sections_.push_back(TSection{upper, {}, {}});
        current = &d.sections_.back();
      }
      continue;
    }
    if (!current) continue;
    size_t eq = t.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key(TrimView(t.substr(0, eq)));
    current->upperKeys.push_back(UpperUtf8(key));
    current->entries.emplace_back(std::move(key), Unquote(TrimView(t.substr(eq + 1))));
  }
  return d;
}

const TDescription::TSection* TDescription::Find(std::string_view section) const {
  auto it = index_.find(UpperUtf8(Trim(section)));
  return it == index_.end() ? nullptr : &sections_[it->second];
}

bool TDescription::SectionExists(std::string_view section) const { return Find(section) != nullptr; }

bool TDescription::ValueExists(std::string_view section, std::string_view key) const {
  const TSection* s = Find(section);
  if (!s) return false;
  std::string upper = UpperUtf8(Trim(key));
  for (const std::string& k : s->upperKeys)
    if (k == upper) return true;
  return false;
}

std::string TDescription::ReadString(std::string_view section, std::string_view key,
                                     std::string_view def) const {
  const TSection* s = Find(section);
  if (!s) return std::string(def);
  std::string upper = UpperUtf8(Trim(key));
  for (size_t i = 0; i < s->upperKeys.size(); ++i)
    if (s->upperKeys[i] == upper) return s->entries[i].second;
  return std::string(def);
}

bool TDescription::ReadBool(std::string_view section, std::string_view key, bool def) const {
  return StrToIntDef(ReadString(section, key, {}), def ? 1 : 0) != 0;
}

const std::vector<TDescription::TEntry>& TDescription::Entries(std::string_view section) const {
  const TSection* s = Find(section);
  return s ? s->entries : NoEntries();
}

std::string TDescription::Message(int number, std::string_view def) const {
  return ReadString("Messages", std::to_string(number), def);
}

std::vector<std::string> SplitEntry(std::string_view value) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t p = value.find("*?", start);
    if (p == std::string_view::npos) {
      fields.emplace_back(value.substr(start));
      return fields;
    }
    fields.emplace_back(value.substr(start, p - start));
    start = p + 2;
  }
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && UpperUtf8(text.substr(0, prefix.size())) == UpperUtf8(prefix);
}

std::string ExpandMessage(std::string_view text, std::string_view lastExitCode) {
  std::string out;
  static constexpr std::string_view kTag = "<EXITCODE>";
  if (text.find('<') != std::string_view::npos && UpperUtf8(text).find(kTag) != std::string::npos) {
    size_t i = 0;
    while (i < text.size()) {
      if (text[i] == '<' && i + kTag.size() <= text.size() &&
          UpperUtf8(text.substr(i, kTag.size())) == kTag) {
        out += lastExitCode;
        i += kTag.size();
      } else {
        out += text[i++];
      }
    }
  } else {
    out = std::string(text);
  }
  std::string result;
  result.reserve(out.size());
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '%' && i + 1 < out.size() && out[i + 1] == 'n') {
      result += "\r\n";
      ++i;
    } else {
      result += out[i];
    }
  }
  return result;
}

std::string FormatName(std::string_view text, std::string_view arg) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == 's') {
      out += arg;
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace ctl::uninstall
