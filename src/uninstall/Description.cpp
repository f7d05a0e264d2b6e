/*
 * Answers lookups on the uninstall description by passing them to the IniFile that Parse reads.
 * Entries caches each section's key-value list the first time it is asked for. The free functions
 * are text helpers for the values: they split entries at "*?", fill in the exit code and line
 * breaks of messages, replace "%s" in names and test a prefix without regard to letter case.
 */
#include "uninstall/Description.h"

#include <cstdint>

#include "platform/Text.h"

namespace ctl::uninstall {

TDescription TDescription::Parse(std::string_view bytes) {
  TDescription d;
  d.ini_ = IniFile::FromBytes(bytes);
  return d;
}

bool TDescription::SectionExists(std::string_view section) const { return ini_.SectionExists(section); }

bool TDescription::ValueExists(std::string_view section, std::string_view key) const {
  return ini_.ValueExists(section, key);
}

std::string TDescription::ReadString(std::string_view section, std::string_view key,
                                     std::string_view def) const {
  return ini_.ReadString(section, key, def);
}

bool TDescription::ReadBool(std::string_view section, std::string_view key, bool def) const {
  return ini_.ReadBool(section, key, def);
}

const std::vector<TDescription::TEntry>& TDescription::Entries(std::string_view section) const {
  auto it = entries_.find(section);
  // Cached under the exact name given, so asking with another letter case reads the section again
  // into a second entry. The returned reference stays valid, since std::map never moves its
  // elements.
  if (it == entries_.end()) it = entries_.emplace(std::string(section), ini_.ReadSectionValues(section)).first;
  return it->second;
}

std::string TDescription::Message(int number, std::string_view def) const {
  return ReadString("Messages", std::to_string(number), def);
}

std::vector<std::string> SplitEntry(std::string_view value) {
  // Every "*?" ends a field, so "a*?b*?" gives "a", "b" and an empty last field; text without one
  // gives a single field.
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
  // The '<' search is a cheap first test; only when the tag occurs in some letter case is the text
  // rebuilt, and otherwise it is copied as it is.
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
    // Runs after the tag has been replaced, so a "%n" inside the exit code text also becomes CR
    // LF.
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
