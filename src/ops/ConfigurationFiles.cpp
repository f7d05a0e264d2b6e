/*
 * Creates, prepares and edits a configuration's settings values without the window.
 * NewConfigurationFiles makes a new configuration, fills its write list with defaults and saves
 * it. PrepareDescriptions loads the group descriptions that ListSettingsValues and
 * ParseSettingEdit then read. ApplySettingEdits feeds the parsed edits through the same settings
 * binder the forms use, then writes only the edited parameters into the write list.
 * SaveSettingsValues writes that list to the settings values file.
 */
#include "ops/ConfigurationFiles.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "model/GroupVocabulary.h"
#include "model/TaskQueue.h"
#include "model/ValueTypes.h"
#include "ops/ConfigurationState.h"
#include "ops/ControllerInfo.h"
#include "ops/PrmFile.h"
#include "ops/ReadSettings.h"
#include "ops/SettingsBinder.h"
#include "ops/SettingsForms.h"
#include "platform/Text.h"

namespace ctl {

namespace {

// Settings groups (the task groups from 10 on are edited in the task editors).
constexpr int kLastSettingsGroup = 9;

// A code missing from the type list falls back to the code written as four hex digits.
std::string TypeKeyOf(ConfigurationState& state, uint16_t code) {
  int index = state.FindType(code, false);
  return index >= 0 ? state.Types()[static_cast<size_t>(index)].key : IntToHex(code, 4);
}

// Sets a parameter's value in the write list (and its descriptions' texts): single values
// from the checked bytes, arrays from the text split as the write list does.
void StoreValue(GroupVocabulary& v, int group, int32_t parameter, uint8_t type, int count,
                const std::string& text, const std::array<uint8_t, 4>& bytes) {
  // Parameters outside the 16-bit range are ignored entirely.
  if (parameter < 0 || parameter > 0xFFFF) return;
  const uint16_t p = static_cast<uint16_t>(parameter);
  v.SetDescriptionText(group, 0, p, text);
  int idx = v.FindWriteEntry(p);
  // A parameter not yet in the write list is added with its type and element count (a negative
  // count becomes 0) before its value is set.
  if (idx < 0) idx = v.AddWriteValue(p, type, static_cast<uint16_t>(std::max(count, 0)), 0, nullptr);
  WriteEntry& e = v.Entries()[static_cast<size_t>(idx)];
  // When the entry's value range does not lie within Values, only the description text has been
  // updated.
  if (e.first < 0 || e.last < e.first || e.last >= static_cast<int32_t>(v.Values().size())) return;
  const int n = e.last - e.first + 1;
  if (n == 1) {
    WriteValue& w = v.Values()[static_cast<size_t>(e.first)];
    w.bytes = bytes;
    w.valid = true;
    return;
  }
  // Array values are split into n parts, each parsed by the entry's type. A part that fails is
  // marked invalid but its zero bytes are still copied. Text types (both 0x88 bits set) keep their
  // blanks; other types are trimmed. Elements beyond the parts received stay untouched.
  auto parts = SplitValueText(text, e.valueType, n);
  const bool textType = (e.valueType & 0x88) == 0x88;
  for (int i = 0; i < n && i < static_cast<int>(parts.size()); ++i) {
    WriteValue& w = v.Values()[static_cast<size_t>(e.first + i)];
    ValueBytes b{};
    const std::string part = textType ? parts[i] : Trim(parts[i]);
    w.valid = ParseValue(part, e.valueType, b) == kParseOk;
    std::copy_n(b.begin(), 4, w.bytes.begin());
  }
}

// Showing a stored value in a choice control takes anything that is not an item as the first
// item; typed by a user that would silently store another value. A text that is neither an
// item's number nor its caption therefore leaves the control without a choice, which the
// binder's check reports; a check box takes 0 or 1 only.
bool RejectUnknownChoice(TBase_SE& b, int n, const std::string& typed, std::string& error) {
  Control* c = b.FindControl(n);
  // A number without a control is accepted here; the binder check decides.
  if (!c) return true;
  const std::string t = Trim(typed);
  const int k = b.Kind(n);
  const bool freeCombo = k == kind::kFreeCombo || k == kind::kFreeCombo31;
  if (c->cls == ControlClass::RadioGroup || (c->cls == ControlClass::ComboBox && !freeCombo)) {
    int index = -1;
    int32_t v = 0;
    if (TryStrToInt(t, v)) {
      // List kinds count from Aux: with Aux 1, typing "3" selects index 2.
      index = v - (k == kind::kList ? b.Aux(n) : 0);
    } else {
      // Otherwise the text is matched against the captions case-insensitively; the last matching
      // item wins.
      for (size_t i = 0; i < c->items.size(); ++i)
        if (SameText(t, Trim(c->items[i]))) index = static_cast<int>(i);
    }
    c->choice = index >= 0 && index < static_cast<int>(c->items.size()) ? index : -1;
  } else if (c->cls == ControlClass::CheckBox && t != "0" && t != "1") {
    error = "Параметр \"" + c->caption + "\" " + kErrInput;
    return false;
  }
  return true;
}

}  // namespace

bool PrepareDescriptions(ConfigurationState& state, const ReferenceFile& ref, std::string& error) {
  Task_CL* config = state.Configuration();
  if (!config) {
    error = "нет открытой конфигурации";
    return false;
  }
  // Descriptions are loaded for the open configuration's type key.
  state.Vocabulary().LoadGroupDescriptions(ref, TypeKeyOf(state, config->moduleNumber), config);
  return true;
}

bool NewConfigurationFiles(ConfigurationState& state, const ReferenceFile& ref, uint16_t code,
                           const std::string& tskPath, std::string& error) {
  if (state.FindType(code, true) < 0) {
    error = "Тип контроллера " + IntToHex(code, 4) + " отсутствует в списке типов";
    return false;
  }
  Task_CL& config = state.MakeNewConfiguration(code, true);
  // An empty module name means the type could not be set up; its messages are appended to the
  // error.
  if (config.ModuleName().empty()) {
    error = kMsgUnknownType;
    for (const std::string& m : config.Messages()) error += "\r" + m;
    return false;
  }
  GroupVocabulary& v = state.Vocabulary();
  // The write list is cleared and rebuilt from defaults only after the descriptions are loaded,
  // then saved with an empty password mask.
  v.ClearWriteList();
  v.LoadGroupDescriptions(ref, TypeKeyOf(state, code), &config);
  v.BuildWriteList(-1, code);
  return SaveConfigurationFiles(state, tskPath, PasswordMask{}, error);
}

std::vector<SettingsValueRow> ListSettingsValues(const ConfigurationState& state) {
  std::vector<SettingsValueRow> rows;
  auto& v = const_cast<ConfigurationState&>(state).Vocabulary();
  for (const ParamDescription& d : v.First()) {
    // Count descriptions and the task groups above 9 are left out.
    if (d.isCount || d.group < 0 || d.group > kLastSettingsGroup) continue;
    SettingsValueRow r;
    r.group = d.group;
    r.groupKey = GroupKey(d.group);
    r.number = d.number;
    r.parameter = d.parameter;
    r.valueType = d.valueType;
    r.elementCount = d.elementCount;
    r.caption = ParameterCaption(d.group, d.number);
    r.text = d.valueText;
    rows.push_back(std::move(r));
  }
  return rows;
}

bool ParseSettingEdit(const ConfigurationState& state, const std::string& arg, SettingEdit& edit,
                      std::string& error) {
  const size_t eq = arg.find('=');
  const size_t dot = arg.find('.');
  // The first dot must come before the first '='. The value is everything after the '=',
  // untrimmed: "0.15=1" gives group 0, number 15, text "1"; "x=1.5" is rejected.
  if (eq == std::string::npos || dot == std::string::npos || dot > eq) {
    error = "ожидается ГРУППА.ПАРАМЕТР=ЗНАЧЕНИЕ: " + arg;
    return false;
  }
  const std::string groupText = Trim(arg.substr(0, dot));
  const std::string paramText = Trim(arg.substr(dot + 1, eq - dot - 1));
  edit.text = arg.substr(eq + 1);
  edit.group = -1;
  // The group may be given by key, compared case-insensitively, or by its number 0 to 9; a key
  // match takes precedence.
  for (int g = 0; g <= kLastSettingsGroup; ++g)
    if (SameText(groupText, GroupKey(g))) edit.group = g;
  int32_t n = 0;
  if (edit.group < 0 && TryStrToInt(groupText, n) && n >= 0 && n <= kLastSettingsGroup)
    edit.group = n;
  if (edit.group < 0) {
    error = "неизвестная группа настроек: " + groupText;
    return false;
  }
  const auto& v = const_cast<ConfigurationState&>(state).Vocabulary();
  // A "0x" prefix gives the parameter code in hex, read through the "$" form and resolved to that
  // description's number. For example, "1.0x0102=..." looks up parameter 0x0102 in group 1.
  if (paramText.size() > 2 && paramText[0] == '0' && (paramText[1] == 'x' || paramText[1] == 'X')) {
    int32_t p = 0;
    if (!TryStrToInt("$" + paramText.substr(2), p)) {
      error = "неверный номер параметра: " + paramText;
      return false;
    }
    for (const ParamDescription& d : v.First())
      if (!d.isCount && d.group == edit.group && d.parameter == p) {
        edit.number = d.number;
        return true;
      }
    error = std::string("в группе ") + GroupKey(edit.group) + " нет параметра " + paramText;
    return false;
  }
  if (!TryStrToInt(paramText, n)) {
    error = "неверный номер параметра: " + paramText;
    return false;
  }
  // A plain number is not checked against the descriptions here; ApplySettingEdits rejects unknown
  // ones.
  edit.number = n;
  return true;
}

bool ApplySettingEdits(Host& host, ConfigurationState& state, const ReferenceFile& ref,
                       const std::vector<SettingEdit>& edits, std::string& error) {
  Task_CL* config = state.Configuration();
  if (!config) {
    error = "нет открытой конфигурации";
    return false;
  }
  const uint16_t code = config->moduleNumber;
  const bool newSet = IsNewSettingsSet(code);
  const std::string key = TypeKeyOf(state, code);
  GroupVocabulary& v = state.Vocabulary();
  // A configuration without its settings values file starts from the defaults, so that the
  // file written afterwards holds every value and not only the edited ones.
  if (v.Entries().empty()) v.BuildWriteList(-1, code);

  struct Stored {
    int group;
    int32_t parameter;
    uint8_t type;
    int count;
    std::string text;
    std::array<uint8_t, 4> bytes;
  };
  std::vector<Stored> apply;
  std::set<int> groups;
  // Edits are grouped so that each group gets a single binder pass, in ascending group order.
  for (const SettingEdit& e : edits) groups.insert(e.group);
  for (int group : groups) {
    const FormDecl* form = FormOfGroup(group);
    if (!form) {
      error = std::string("группа ") + GroupKey(group) + " не редактируется полями настроек";
      return false;
    }
    // The form is built and filled from the current values as in the window, so the binder's own
    // conversions and checks apply to the typed text.
    auto root = BuildForm(*form);
    DisplayOptions options;
    TBase_SE b;
    b.SetOptions(&options);
    b.CreateFor(root.get(), *form);
    std::vector<BinderEntry> entries = GroupEntries(v, group);
    switch (group) {
      case 0: b.FillGeneral(entries, false); break;
      case 1: b.FillCan(entries, newSet, false); break;
      case 2: b.FillRs(entries, ref.Devices(ref.TypePrefix(key)), newSet, false); break;
      default: b.FillGroup(entries, false); break;
    }
    std::set<int32_t> edited;
    auto entryOf = [&](int number) -> const BinderEntry* {
      for (const BinderEntry& x : entries)
        if (x.number == number && x.parameter >= 0) return &x;
      return nullptr;
    };
    for (const SettingEdit& e : edits) {
      if (e.group != group) continue;
      const BinderEntry* be = entryOf(e.number);
      // An edit must name a number with a real parameter (≥ 0) and a bound control.
      if (!be || !b.IsBound(e.number)) {
        error = std::string("в группе ") + GroupKey(group) + " нет параметра " +
                std::to_string(e.number);
        return false;
      }
      b.SetValueText(e.number, e.text);
      // Runs after SetValueText because it overrides the control's choice from the typed text.
      if (!RejectUnknownChoice(b, e.number, e.text, error)) return false;
      edited.insert(be->parameter);
    }
    // Marking the form changed makes CheckAndStore hand every value to onStore; only the edited
    // parameters are kept from them.
    b.MarkChanged();
    std::vector<Stored> stored;
    b.onStore = [&](int, int, const std::string& text, int, const std::array<uint8_t, 4>& bytes,
                    int32_t parameter) {
      stored.push_back({group, parameter, 0, 0, text, bytes});
    };
    ErrorQuestionState questions;
    int faulty = -1;
    const int r = b.CheckAndStore(host, check::kBeforeWrite, form->title, nullptr, questions,
                                  &faulty);
    // On failure the error label's caption, or the conversion error, is returned. Nothing has been
    // stored yet for any group, since storing happens only after all groups pass.
    if (r < 0) {
      error = b.ErrorLabel() ? b.ErrorLabel()->caption : std::string();
      if (error.empty()) error = kErrConversion;
      return false;
    }
    // The general group's parameter 20 carries the value of 19.
    const BinderEntry* from19 = group == 0 ? entryOf(19) : nullptr;
    const BinderEntry* to20 = group == 0 ? entryOf(20) : nullptr;
    // Each stored value takes its type and count from the binder entry of the same parameter; both
    // stay 0 if no entry matches.
    for (Stored& s : stored) {
      for (const BinderEntry& x : entries)
        if (x.parameter == s.parameter) {
          s.type = x.valueType;
          s.count = x.elementCount;
          break;
        }
      if (edited.count(s.parameter)) apply.push_back(s);
      // An edited parameter 19 of the general group is also stored as parameter 20, with 20's type
      // and count.
      if (from19 && to20 && s.parameter == from19->parameter && edited.count(s.parameter)) {
        Stored copy = s;
        copy.parameter = to20->parameter;
        copy.type = to20->valueType;
        copy.count = to20->elementCount;
        apply.push_back(copy);
      }
    }
  }
  // Values reach the write list only once every group has passed its check.
  for (const Stored& s : apply) StoreValue(v, s.group, s.parameter, s.type, s.count, s.text, s.bytes);
  return true;
}

bool SaveSettingsValues(ConfigurationState& state, const std::string& tskPath, std::string& error) {
  Task_CL* config = state.Configuration();
  PrmWriteOptions options;
  // Without a configuration the type code written is 0.
  options.typeCode = config ? config->moduleNumber : 0;
  return WritePrmFile(SettingsValuesPath(tskPath), state.Headers(), state.Items(), options, &error);
}

}  // namespace ctl
