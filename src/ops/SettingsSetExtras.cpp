/*
 * Decides whether a controller type uses the new settings set and, if it does, which configuration
 * parameters and page tags carry parity and the GPRS protocol, then moves those two values between
 * the RS channel panel, the modem editor and the configuration's write vocabulary in both
 * directions. DecideSettingsSet fills the SettingsSetExtras that every other function takes. Each
 * of them returns at once when newSet is false, and a zero parameter skips its half.
 * WarnUnsupportedSettings reads the stored protocol value back for the modem editor.
 * TerminateTexts rewrites text bytes in the vocabulary's values.
 */
#include "ops/SettingsSetExtras.h"

#include "library/Algoritms.h"
#include "model/TaskQueue.h"
#include "ops/Sync.h"
#include "platform/Text.h"

namespace ctl {

namespace {

// Reads "parameter;tag". The part before ';' is read with a '$' prefix and kept only in 1..0xFFFF.
// Examples: "1A2B;5" gives parameter 0x1A2B and tag 5. "12" with no ';' gives 0x12 and tag 0. A
// blank value becomes "0;0", which leaves both at 0.
void ParseExtra(const std::string& value, uint16_t& parameter, int& tag) {
  parameter = 0;
  tag = 0;
  std::string v = Trim(value);
  if (v.empty()) v = "0;0";
  size_t semi = v.find(';');
  int32_t p = 0;
  if (TryStrToInt("$" + Trim(v.substr(0, semi)), p) && p > 0 && p <= 0xFFFF)
    parameter = static_cast<uint16_t>(p);
  if (semi != std::string::npos) tag = StrToIntDef(Trim(v.substr(semi + 1)), 0);
}

// A null panel, such as an absent modem editor, yields null instead of searching.
Control* Find(Control* panel, int tag) { return panel ? FindByTag(*panel, tag) : nullptr; }

}  // namespace

// Every code outside the older set listed in the header is treated as the new set, including the
// word-size types.
bool UsesNewSettingsSet(uint16_t c) {
  if (c >= 0x06C0 && c <= 0x06C7) return false;
  switch (c) {
    case 0x1100:
    case 0x1101:
    case 0x1102:
    case 0x1104:
    case 0x1106:
    case 0x1107:
      return false;
    default:
      return true;
  }
}

bool HasWordSizeChoice(uint16_t c) {
  return c == 0x06C8 || c == 0x06C9 || c == 0x1108 || c == 0x1109;
}

// The keys default to "0;0", so a type whose section lacks a key gets a zero parameter for that
// half, and the other functions skip it.
SettingsSetExtras DecideSettingsSet(const ReferenceFile& ref, uint16_t typeCode) {
  SettingsSetExtras x;
  x.newSet = UsesNewSettingsSet(typeCode);
  if (!x.newSet) return x;
  const std::string section = ref.TypeSection(IntToHex(typeCode, 4), "NewSett");
  ParseExtra(ref.Ini().ReadString(section, "Parity", "0;0"), x.parityParameter, x.parityTag);
  ParseExtra(ref.Ini().ReadString(section, "GPRStp", "0;0"), x.protocolParameter, x.protocolTag);
  return x;
}

// Parity is stored as "0" when its group is missing, hidden or switched off. Otherwise it is the
// group choice plus one. The protocol is "2" in CSD mode, else the modem group's choice, else "1"
// when there is no modem panel or group.
void StoreSettingsSetExtras(const SettingsSetExtras& x, Control* rsPanel, Control* modemPanel,
                            bool csdMode, GroupVocabulary& vocab, const Task_CL& config) {
  if (!x.newSet) return;
  if (x.parityParameter) {
    std::string v = "0";
    Control* group = Find(rsPanel, x.parityTag);
    Control* sw = Find(rsPanel, x.parityTag + 200);
    // The group shows only while the parity switch is on.
    const bool visible = group && group->visible && (!sw || sw->checked);
    // Choice 0 stores "1" and choice 1 stores "2"; ShowSettingsSetExtras maps them back the same
    // way.
    if (visible) v = std::to_string(group->choice + 1);
    SetConfigValueText(vocab, config, x.parityParameter, v);
  }
  if (x.protocolParameter) {
    std::string v = "1";
    if (csdMode)
      v = "2";
    else if (Control* g = Find(modemPanel, x.protocolTag))
      v = std::to_string(g->choice < 0 ? 0 : g->choice);
    SetConfigValueText(vocab, config, x.protocolParameter, v);
  }
}

// The reverse of StoreSettingsSetExtras. Values other than the ones tested leave the controls and
// csdMode as they are.
void ShowSettingsSetExtras(const SettingsSetExtras& x, Control* rsPanel, Control* modemPanel,
                           bool& csdMode, const GroupVocabulary& vocab) {
  if (!x.newSet) return;
  if (x.parityParameter) {
    std::string v = Trim(ConfigValueText(vocab, x.parityParameter));
    Control* group = Find(rsPanel, x.parityTag);
    Control* sw = Find(rsPanel, x.parityTag + 200);
    // "0" changes the page only when the switch is visible and checked. It then unchecks the
    // switch and hides the group.
    if (v == "0") {
      if (sw && sw->visible && sw->checked) {
        sw->checked = false;
        if (group) group->visible = false;
      }
    } else if (v == "1" || v == "2") {
      if (sw) sw->checked = true;
      if (group) {
        group->visible = true;
        group->choice = v == "1" ? 0 : 1;
      }
    }
  }
  if (x.protocolParameter) {
    std::string v = Trim(ConfigValueText(vocab, x.protocolParameter));
    if (v == "2") {
      csdMode = true;
    } else if (v == "1" || v == "0") {
      csdMode = false;
      // The modem group is set only when it exists and is enabled; "1" selects choice 1 and "0"
      // choice 0.
      if (Control* g = Find(modemPanel, x.protocolTag); g && g->enabled) g->choice = v == "1" ? 1 : 0;
    }
  }
}

// Only the two combinations tested below produce text. Any other stored value or flag returns
// empty and leaves the label untouched.
std::string WarnUnsupportedSettings(const SettingsSetExtras& x, int csdUdpNotSupported,
                                    const GroupVocabulary& vocab, Control* errorLabel) {
  if (!x.newSet || !x.protocolParameter) return {};
  std::string v = Trim(ConfigValueText(vocab, x.protocolParameter));
  std::string text;
  if (csdUdpNotSupported == 1 && v == "2") text = kMsgCsdUnsupportedHere;
  if (csdUdpNotSupported == 2 && v == "0") text = kMsgUdpUnsupportedHere;
  if (!text.empty() && errorLabel) {
    errorLabel->caption = text;
    errorLabel->red = true;
  }
  return text;
}

// For each task with algorithm 0x1922, the text stored in the parameter of its entry 4 is treated
// as elements of n bytes each. A text that already holds a 0 byte, or that is all blanks, is left
// alone. Otherwise one byte is set to 0 as steps 3 to 5 choose.
void TerminateTexts(const SettingsSetExtras& x, const Task_CL* config, GroupVocabulary& vocab) {
  if (!x.newSet || !config || vocab.Entries().empty()) return;
  for (int t = 0; t < config->TaskCount(); ++t) {
    const TParam* task = config->Task(t);
    if (!task || task->algorithm != 0x1922) continue;
    int ei = task->FindEntry(4);
    if (ei < 0) continue;
    const TTaskEntry& entry = task->entries[static_cast<size_t>(ei)];
    const TAlgParam* p = task->ParamOf(entry);
    if (!p || p->size == 0) continue;
    // Each value element holds at most 4 bytes, so n is the parameter size capped at 4.
    const int n = std::min<int>(p->size, 4);
    int rec = vocab.FindWriteEntry(entry.value0);
    if (rec < 0) continue;
    const WriteEntry& w = vocab.Entries()[static_cast<size_t>(rec)];
    auto& values = vocab.Values();
    if (w.first < 0 || w.last < w.first || w.last >= static_cast<int32_t>(values.size())) continue;
    // 1. The last character that is neither a blank nor 0, before the first 0 byte.
    int lastElem = -1, lastPos = -1;
    bool zero = false;
    for (int32_t k = w.first; k <= w.last && !zero; ++k)
      for (int j = 0; j < n; ++j) {
        uint8_t c = values[static_cast<size_t>(k)].bytes[static_cast<size_t>(j)];
        if (c == 0) {
          zero = true;
          break;
        }
        if (c != ' ') {
          lastElem = k;
          lastPos = j;
        }
      }
    // 2.
    if (zero || lastElem < 0) continue;
    auto& lastOfAll = values[static_cast<size_t>(w.last)].bytes[static_cast<size_t>(n - 1)];
    // With n = 4 over elements 0..2: a last character at element 2, byte 3 makes that byte 0. A
    // last character at element 0, byte 3 zeroes element 1, byte 3. A last character at element 1,
    // byte 1 zeroes element 2, byte 3.
    if (lastElem == w.last && lastPos == n - 1)
      lastOfAll = 0;  // 3.
    else if (lastPos == n - 1)
      values[static_cast<size_t>(lastElem + 1)].bytes[static_cast<size_t>(n - 1)] = 0;  // 4.
    else
      lastOfAll = 0;  // 5.
  }
}

}  // namespace ctl
