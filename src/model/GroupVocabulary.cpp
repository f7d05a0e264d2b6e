// The reference-file side of the group vocabulary: groups, section rule, descriptions as
// written in the file, the slot look-ups and the write list. What needs a configuration
// (presence, task copies, task removal) is in GroupVocabularyTasks.cpp.
#include "model/GroupVocabulary.h"

#include <algorithm>

#include "model/ValueTypes.h"
#include "platform/Text.h"

namespace ctl {

namespace {

// Keys by group index, 21 in order; GroupListKey puts "L" before the key of a task group.
constexpr const char* kGroupKeys[kGroupCount] = {
    "system", "Can",    "Rs",     "Filtr",  "Gprs",     "Csd",      "Coil",
    "Discrete", "Input", "Holding", "Au",   "Avar",     "Avar32",   "AvarSB",
    "SMS",    "UdalSg", "UdalSgB", "UdalSgBP", "UdalSgB2", "RazbBit", "O17"};

struct CountKey {
  const char* key;
  int group;
};
// Each count key names the group whose count it holds: KOLAU maps to 10, the Au group, and so on
// through KOL17 for O17 at 20. CountKeyGroup compares them without regard to case after trimming.
constexpr CountKey kCountKeys[] = {
    {"KOLAU", 10},    {"KOLNAVAR", 11}, {"KOLAV32", 12},      {"KOLAVSB", 13},
    {"KOLSMS", 14},   {"KOLUdS", 15},   {"KOLUdSB", 16},      {"KOLUdSBP", 17},
    {"KOLUdSB2", 18}, {"KOLUdSRAZBBIT", 19}, {"KOL17", 20}};

// The only mode values accepted from a description's third field; any other value leaves the
// description's default mode.
constexpr int kModes[] = {-11, -10, -1, 0, 1, 10, 11};

}  // namespace

const char* GroupKey(int group) {
  // A group outside the table gives an empty key instead of reading past the array.
  return group >= 0 && group < kGroupCount ? kGroupKeys[group] : "";
}

std::string GroupListKey(int group) {
  return IsTaskGroup(group) ? std::string("L") + kGroupKeys[group] : std::string();
}

int CountKeyGroup(std::string_view key) {
  std::string_view k = TrimView(key);
  for (const auto& c : kCountKeys)
    if (SameText(k, c.key)) return c.group;
  return -1;
}

// ---- ReferenceFile ----------------------------------------------------------------------

std::vector<std::string> ReferenceFile::NamesKeys() const { return ini_.ReadSection("Names"); }

std::string ReferenceFile::CommonPrefix() const { return ini_.ReadString("Names", "All", ""); }

std::string ReferenceFile::TypePrefix(std::string_view typeKey) const {
  // Only the first four characters of the type key are compared, and without regard to case.
  // Example: type key "0A12" matches a Names key "0a12_x"; that key's value is returned, or the
  // "All" prefix when the value is empty or no key matches.
  std::string head(typeKey.substr(0, std::min<size_t>(4, typeKey.size())));
  std::string common = CommonPrefix();
  if (head.empty()) return common;
  // The type's own key is exactly its four-digit code or begins with it.
  for (auto& [key, value] : ini_.ReadSectionValues("Names")) {
    if (SameText(key, "All")) continue;
    if (key.size() >= 4 && SameText(std::string_view(key).substr(0, 4), head))
      return value.empty() ? common : value;
  }
  return common;
}

std::string ReferenceFile::TypePrefixOfCode(uint16_t code) const {
  return TypePrefix(IntToHex(code, 4));
}

bool ReferenceFile::HasType(std::string_view typeKey) const {
  std::string head(typeKey.substr(0, std::min<size_t>(4, typeKey.size())));
  // Uses the same four-character, case-insensitive match as TypePrefix, skipping "All", but it
  // looks only at key names.
  for (auto& key : NamesKeys())
    if (!SameText(key, "All") && key.size() >= 4 &&
        SameText(std::string_view(key).substr(0, 4), head))
      return true;
  return false;
}

std::string ReferenceFile::ChooseSection(std::string_view typePrefix,
                                         std::string_view suffix) const {
  // The type's own section is chosen only when the file has it; otherwise the common-prefix
  // section name is returned whether or not that section exists.
  std::string own = std::string(typePrefix) + std::string(suffix);
  if (ini_.SectionExists(own)) return own;
  return CommonPrefix() + std::string(suffix);
}

std::string ReferenceFile::TypeSection(std::string_view typeKey, std::string_view suffix) const {
  return ChooseSection(TypePrefix(typeKey), suffix);
}

std::string ReferenceFile::IspMOD(std::string_view key) const {
  return ini_.ReadString("IspMOD", key, "");
}

int ReferenceFile::CsdUdpNotSupported(uint16_t code) const {
  int v = ini_.ReadInteger("CSDUDP_notSup", IntToHex(code, 4), 0);
  // Only 1 and 2 pass through; an absent key and any other value read as 0.
  return v == 1 || v == 2 ? v : 0;
}

bool ReferenceFile::ZamenaHP(uint16_t module, uint16_t parameter, std::string& value) const {
  std::string p = IntToHex(parameter, 4);
  // The module-specific key "MMMM_PPPP" is tried before the parameter-only key, and a match
  // returns true even when its value is empty.
  std::string k = IntToHex(module, 4) + "_" + p;
  if (ini_.ValueExists("ZamenaHP", k)) {
    value = ini_.ReadString("ZamenaHP", k, "");
    return true;
  }
  if (ini_.ValueExists("ZamenaHP", p)) {
    value = ini_.ReadString("ZamenaHP", p, "");
    return true;
  }
  return false;
}

std::vector<LinkReplacement> ReferenceFile::ZamenaOb(uint16_t module) const {
  std::vector<LinkReplacement> out;
  std::string m = IntToHex(module, 4) + "_";
  for (auto& [key, value] : ini_.ReadSectionValues("ZamenaOb")) {
    std::string upper = UpperUtf8(key);
    // The module text may appear anywhere in the upper-cased key, not only at its start.
    if (upper.find(m) == std::string::npos) continue;
    // Characters 6 to 9 (counted from 1) carry the parameter number.
    if (key.size() < 9) continue;
    int32_t parameter = 0;
    // Example: key "1234_00F0_X" gives parameter "$00F0", which is 240; the character at index 9
    // is skipped and "X" becomes the match text.
    if (!TryStrToInt("$" + key.substr(5, 4), parameter) || parameter < 0 || parameter > 0xFFFF)
      continue;
    LinkReplacement r;
    r.parameter = static_cast<uint16_t>(parameter);
    if (key.size() > 10) r.match = key.substr(10);
    r.value = value;
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<DeviceEntry> ReferenceFile::Devices(std::string_view typePrefix) const {
  std::vector<DeviceEntry> out;
  std::string list = "17_" + std::string(typePrefix);
  // Keys "0", "1", ... are read until the first missing one, so a gap ends the list. Each value
  // names an entry in TIP_Pr, whose value is split at its first underscore. Example: "5_Pump"
  // gives code 5 and caption "Pump"; a value without an underscore leaves the entry unnamed.
  for (int i = 0;; ++i) {
    std::string key = std::to_string(i);
    if (!ini_.ValueExists(list, key)) break;
    DeviceEntry d;
    d.section = ini_.ReadString(list, key, "");
    std::string tip = ini_.ReadString("TIP_Pr", d.section, "");
    size_t us = tip.find('_');
    if (us != std::string::npos) {
      d.named = true;
      d.caption = Trim(std::string_view(tip).substr(us + 1));
      int32_t code = -1;
      if (TryStrToInt(Trim(std::string_view(tip).substr(0, us)), code)) d.code = code;
    }
    out.push_back(std::move(d));
  }
  return out;
}

// ---- descriptions -------------------------------------------------------------------

bool ParseDescription(int group, bool taskSection, int32_t algorithm, std::string_view key,
                      std::string_view value, ParamDescription& out) {
  std::string_view k = TrimView(key);
  // Empty keys, keys starting with "#" and the ALG key are not descriptions.
  if (k.empty() || k[0] == '#' || SameText(k, "ALG")) return false;
  // number ; caption ; mode — at most three fields; a value without ";" is skipped.
  if (value.find(';') == std::string_view::npos) return false;
  std::vector<std::string> fields;
  size_t pos = 0;
  // At most three fields are kept, and the third ends at its own next ";". Example: "3; Speed ;
  // 10; extra" gives "3", "Speed" and "10". Example: "5;" gives "5" and an empty caption.
  while (fields.size() < 3) {
    size_t semi = value.find(';', pos);
    if (semi == std::string_view::npos || fields.size() == 2) {
      std::string_view rest = value.substr(pos);
      if (fields.size() == 2) rest = rest.substr(0, rest.find(';'));
      fields.push_back(Trim(rest));
      break;
    }
    fields.push_back(Trim(value.substr(pos, semi - pos)));
    pos = semi + 1;
  }
  ParamDescription d;
  d.group = group;
  int32_t number = 0;
  // A first field that is not a number rejects the whole line.
  if (!TryStrToInt(fields[0], number)) return false;
  d.number = number;
  d.valueText = fields.size() > 1 ? fields[1] : std::string();
  int32_t mode = 0;
  if (fields.size() > 2 && TryStrToInt(fields[2], mode) &&
      std::find(std::begin(kModes), std::end(kModes), mode) != std::end(kModes))
    d.mode = mode;
  int counted = CountKeyGroup(k);
  // A count key stores its group number as the parameter and sets isCount; GroupDescriptions later
  // hands it out negated.
  if (counted >= 0) {
    d.isCount = true;
    d.parameter = counted;
  } else {
    int32_t p = 0;
    // Settings keys are controller parameter numbers in hexadecimal, task keys internal
    // numbers in decimal.
    std::string text = taskSection ? std::string(k) : "$" + std::string(k);
    if (!TryStrToInt(text, p)) return false;
    d.parameter = p;
  }
  d.algorithm = taskSection ? algorithm : 0;
  out = std::move(d);
  return true;
}

// Returns how many descriptions belong to the group, along with the first and last of their
// indices (-1 when there are none); descriptions of other groups may lie between these two.
int GroupVocabulary::CountGroupDescriptions(int group, int& firstIndex, int& lastIndex) const {
  firstIndex = lastIndex = -1;
  int n = 0;
  for (size_t i = 0; i < first_.size(); ++i) {
    if (first_[i].group != group) continue;
    if (firstIndex < 0) firstIndex = static_cast<int>(i);
    lastIndex = static_cast<int>(i);
    ++n;
  }
  return n;
}

GroupSlots GroupVocabulary::GroupDescriptions(int group, int startIndex, int max) const {
  GroupSlots s;
  // Collects descriptions of the group in list order from startIndex until max are taken, into
  // parallel vectors aligned by position. Count entries carry a negative parameter, so a caller
  // can tell them from real parameters.
  for (size_t i = std::max(startIndex, 0); i < first_.size() && static_cast<int>(s.numbers.size()) < max;
       ++i) {
    const auto& d = first_[i];
    if (d.group != group) continue;
    s.valueTypes.push_back(d.valueType);
    s.numbers.push_back(d.number);
    s.texts.push_back(d.valueText);
    s.parameters.push_back(d.isCount ? -d.parameter : d.parameter);
    s.elementCounts.push_back(d.elementCount);
    s.modes.push_back(d.mode);
  }
  return s;
}

int GroupVocabulary::FindDescription(int group, int32_t parameter, std::string* valueText) const {
  for (size_t i = 0; i < first_.size(); ++i) {
    const auto& d = first_[i];
    // Count entries are skipped, and the first match gives the result as an index into the first
    // list.
    if (d.group == group && !d.isCount && d.parameter == parameter) {
      if (valueText) *valueText = d.valueText;
      return static_cast<int>(i);
    }
  }
  return -1;
}

void GroupVocabulary::SetDescriptionText(int group, int group2, int32_t parameter,
                                         std::string_view text, int startIndex) {
  for (size_t i = std::max(startIndex, 0); i < first_.size(); ++i) {
    auto& d = first_[i];
    if (d.isCount || d.parameter != parameter) continue;
    // With group2 above 0, every later matching description in either group is set; otherwise only
    // the first match in the group is set.
    if (group2 > 0) {
      if (d.group == group || d.group == group2) d.valueText = std::string(text);
    } else if (d.group == group) {
      d.valueText = std::string(text);
      return;
    }
  }
}

void GroupVocabulary::SetSlotText(int group, int32_t slot, std::string_view text) {
  for (auto& d : first_)
    if (d.group == group && d.number == slot && !d.isCount) {
      d.valueText = std::string(text);
      return;
    }
}

int GroupVocabulary::NextSlotDescription(int group, int32_t slot, int& index,
                                         std::string* text) const {
  // The search resumes from index, and on a match index is moved past it so the next call
  // continues. When nothing is left, both index and the result are -1, and a later call with index
  // -1 starts again from 0.
  for (size_t i = std::max(index, 0); i < first_.size(); ++i) {
    const auto& d = first_[i];
    if (d.group == group && d.number == slot && !d.isCount) {
      index = static_cast<int>(i) + 1;
      if (text) *text = d.valueText;
      return d.valueType;
    }
  }
  index = -1;
  return -1;
}

int32_t GroupVocabulary::SlotParameter(int group, int32_t slot, bool secondList) const {
  // The first non-count match in the chosen list gives the parameter; -1 when there is none.
  const auto& list = secondList ? second_ : first_;
  for (const auto& d : list)
    if (d.group == group && d.number == slot && !d.isCount) return d.parameter;
  return -1;
}

void GroupVocabulary::RemoveTaskDescriptions(int group, int32_t taskNumber) {
  // erase with remove_if keeps the remaining descriptions in their order.
  first_.erase(std::remove_if(first_.begin(), first_.end(),
                              [&](const ParamDescription& d) {
                                return d.group == group && d.algorithm == taskNumber;
                              }),
               first_.end());
}

// ---- write list ---------------------------------------------------------------------

int GroupVocabulary::AddWriteValue(uint16_t parameter, uint8_t type, uint16_t count,
                                   uint8_t fill, const std::string* text) {
  // Appends one entry whose run of values in values_ is first..last, always holding at least one
  // value. Example: count 0 gives one value, and count 3 gives three values indexed 0 to 2. When
  // text is given, every value gets the same parsed text, whose first four bytes replace the fill,
  // and valid is false when the text fails to parse.
  WriteEntry e;
  e.parameter = parameter;
  e.elementCount = count;
  e.valueType = type;
  e.first = static_cast<int32_t>(values_.size());
  int n = std::max<int>(count, 1);
  for (int i = 0; i < n; ++i) {
    WriteValue v;
    v.index = static_cast<uint16_t>(i);
    v.bytes.fill(fill);
    if (text) {
      ValueBytes b{};
      v.valid = ParseValue(*text, type, b) == kParseOk;
      std::copy_n(b.begin(), 4, v.bytes.begin());
    }
    values_.push_back(v);
  }
  e.last = static_cast<int32_t>(values_.size()) - 1;
  entries_.push_back(e);
  return static_cast<int>(entries_.size()) - 1;
}

int GroupVocabulary::FindWriteEntry(uint16_t parameter) const {
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].parameter == parameter) return static_cast<int>(i);
  return -1;
}

std::string GroupVocabulary::WriteEntryText(const WriteEntry& e) const {
  std::string out;
  // A run outside values_ gives an empty text.
  if (e.first < 0 || e.last < e.first || e.last >= static_cast<int32_t>(values_.size()))
    return out;
  // Types 136 and 140 join up to four bytes from each value, cut at the first zero byte, and
  // convert the result from Windows-1251.
  if (e.valueType == 136 || e.valueType == 140) {
    // Stored characters up to the first zero byte.
    std::string raw;
    int w = std::max(TypeWidth(e.valueType), 1);
    for (int32_t i = e.first; i <= e.last; ++i)
      for (int b = 0; b < std::min(w, 4); ++b) raw.push_back(static_cast<char>(values_[i].bytes[b]));
    size_t z = raw.find('\0');
    if (z != std::string::npos) raw.resize(z);
    return Cp1251ToUtf8(raw);
  }
  // Values are joined with a single blank only for types outside the 0x88 class with a non-zero
  // element count, and no blank is added after text that already ends in one.
  bool joined = !((e.valueType & 0x88) == 0x88) && e.elementCount != 0;
  for (int32_t i = e.first; i <= e.last; ++i) {
    std::string part = FormatValue(e.valueType, values_[i].bytes.data(), values_[i].bytes.size());
    if (joined && !out.empty() && out.back() != ' ') out += ' ';
    out += part;
  }
  return out;
}

std::vector<std::string> SplitValueText(std::string_view text, uint8_t type, int count) {
  // A count below 1 is treated as one value, and a single value is the whole text.
  int n = std::max(count, 1);
  std::vector<std::string> out;
  if (n == 1) {
    out.emplace_back(text);
  } else if ((type & 0x88) == 0x88) {
    // Text types: each value takes the next width-of-type characters.
    std::string cp = Utf8ToCp1251(text);
    size_t w = std::max(TypeWidth(type), 1);
    size_t pos = 0;
    for (int i = 0; i < n; ++i) {
      std::string part = pos < cp.size() ? cp.substr(pos, w) : std::string();
      pos += w;
      out.push_back(Cp1251ToUtf8(part));
    }
  } else if ((type & 0x10) != 0 && type > 8) {
    // Single integers: each value takes the text up to and including the next blank.
    size_t pos = 0;
    for (int i = 0; i < n; ++i) {
      if (pos >= text.size()) {
        out.emplace_back();
        continue;
      }
      size_t b = text.find(' ', pos);
      size_t end = b == std::string_view::npos ? text.size() : b + 1;
      out.emplace_back(text.substr(pos, end - pos));
      pos = end;
    }
  } else {
    // Otherwise each value takes width-of-type blank-separated numbers.
    int w = std::max(TypeWidth(type), 1);
    std::string_view rest = text;
    if (!rest.empty() && rest[0] == ' ') rest.remove_prefix(1);
    for (int i = 0; i < n; ++i) {
      std::string part;
      for (int k = 0; k < w; ++k) {
        while (!rest.empty() && rest[0] == ' ') rest.remove_prefix(1);
        if (rest.empty()) break;
        size_t b = rest.find(' ');
        std::string_view num = rest.substr(0, b);
        if (!part.empty()) part += ' ';
        part += std::string(num);
        rest = b == std::string_view::npos ? std::string_view() : rest.substr(b);
      }
      out.push_back(std::move(part));
    }
  }
  return out;
}

void GroupVocabulary::BuildWriteList(int group, uint16_t moduleNumber) {
  if (group >= 0) {
    // Descriptions of one parameter shown in two groups carry one value: the given group's
    // text wins.
    for (size_t i = 0; i < first_.size(); ++i) {
      if (first_[i].isCount) continue;
      for (size_t j = i + 1; j < first_.size(); ++j) {
        if (first_[j].isCount || first_[j].parameter != first_[i].parameter) continue;
        if (first_[i].group == group)
          first_[j].valueText = first_[i].valueText;
        else
          first_[i].valueText = first_[j].valueText;
        break;
      }
    }
  }
  ClearWriteList();
  std::string module = IntToHex(moduleNumber, 4);
  // The module number, as four hex digits with type 0x92, is always the first write entry, at
  // parameter 0xF000.
  AddWriteValue(0xF000, 0x92, 1, 0, &module);
  for (const auto& d : first_) {
    if (d.isCount) continue;
    // Parameters that do not fit in 16 bits, negative ones included, are never written.
    if (d.parameter < 0 || d.parameter > 0xFFFF) continue;
    // A writable description is added only for a parameter not yet in the list. A non-writable one
    // is added only when its text is empty, and then even if its parameter is already listed.
    bool add = (FindWriteEntry(static_cast<uint16_t>(d.parameter)) < 0 && d.writable) ||
               (!d.writable && d.valueText.empty());
    if (!add) continue;
    WriteEntry e;
    e.parameter = static_cast<uint16_t>(d.parameter);
    // A negative element count is stored as 0; SplitValueText still gives one part for it.
    e.elementCount = static_cast<uint16_t>(std::max(d.elementCount, 0));
    e.valueType = d.valueType;
    e.first = static_cast<int32_t>(values_.size());
    auto parts = SplitValueText(d.valueText, d.valueType, d.elementCount);
    bool textType = (d.valueType & 0x88) == 0x88;
    for (size_t i = 0; i < parts.size(); ++i) {
      // Text types keep their blanks as characters, while other parts are trimmed, which drops the
      // blank that integer splitting leaves at the end.
      std::string part = textType ? parts[i] : Trim(parts[i]);
      // For type 0xC1, "FF" in any case is read as 255.
      if (d.valueType == 0xC1 && SameText(part, "FF")) part = "255";
      WriteValue v;
      v.index = static_cast<uint16_t>(i);
      ValueBytes b{};
      // A text that does not parse is kept out of the write rather than sent as zeros.
      v.valid = ParseValue(part, d.valueType, b) == kParseOk;
      std::copy_n(b.begin(), 4, v.bytes.begin());
      values_.push_back(v);
    }
    e.last = static_cast<int32_t>(values_.size()) - 1;
    entries_.push_back(e);
  }
}

}  // namespace ctl
