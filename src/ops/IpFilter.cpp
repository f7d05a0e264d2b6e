/*
 * Moves the IP filter, an array parameter of up to kIpFilterEdits addresses, between a form, the
 * configuration's write values and a controller. PrepareIpFilter finds the parameter number and
 * ShowIpFilter fills the edits from its vocabulary entry, while StoreIpFilter puts the edits back
 * into that entry. ReadIpFilter fetches the addresses from a controller as dotted text,
 * StoreReadIpFilter moves them into the entry, and WriteIpFilter sends the entry to the controller
 * under access level 2. The frame's parameter, set by PrepareIpFilter, is what ShowIpFilter and
 * StoreIpFilter act on.
 */
#include "ops/IpFilter.h"

#include <algorithm>

#include "comm/ResultCodes.h"
#include "library/Algoritms.h"
#include "model/TaskQueue.h"
#include "model/ValueTypes.h"
#include "ops/AccessMode.h"
#include "ops/SettingsForms.h"
#include "ops/Sync.h"
#include "platform/Text.h"

namespace ctl {

namespace {
// Value type used to format addresses for the edits, and to create the entry when the
// configuration names no type.
constexpr uint8_t kIpType = 0xC4;

std::string Dots(std::string s) {
  s = Trim(s);
  std::replace(s.begin(), s.end(), ' ', '.');
  return s;
}
std::string Blanks(std::string s) {
  std::replace(s.begin(), s.end(), '.', ' ');
  return s;
}
}  // namespace

// The type's own section is read only when the reference file knows the type, and an empty value
// there falls back to the common section. The text is read as hexadecimal, so "2A0" gives 0x02A0;
// unparsable, zero or too large values give 0, meaning no filter.
uint16_t IpFilterParameter(const ReferenceFile& ref, uint16_t typeCode) {
  const std::string code = IntToHex(typeCode, 4);
  const std::string own = ref.TypePrefixOfCode(typeCode);
  std::string v;
  if (ref.HasType(code)) v = Trim(ref.Ini().ReadString(own + "IPFiltr", "IPFiltr", ""));
  if (v.empty()) v = Trim(ref.Ini().ReadString(ref.CommonPrefix() + "IPFiltr", "IPFiltr", ""));
  int32_t p = 0;
  if (v.empty() || !TryStrToInt("$" + v, p) || p <= 0 || p > 0xFFFF) return 0;
  return static_cast<uint16_t>(p);
}

bool ValidIpText(const std::string& text) {
  std::string t = Trim(text);
  return !t.empty() && t != "0.0.0.0" && t != "255.255.255.255";
}

Control* IpFilterFrame::Switch() { return root ? FindByTag(*root, kIpFilterSwitchTag) : nullptr; }
Control* IpFilterFrame::Edit(int i) {
  if (!root || i < 0 || i >= kIpFilterEdits) return nullptr;
  // Edit i is the control tagged i + 1, and only an IP edit control counts.
  Control* c = FindByTag(*root, i + 1);
  return c && c->cls == ControlClass::IpEdit ? c : nullptr;
}
Control* IpFilterFrame::Message() {
  return root ? FindById(*root, IpFilterForm().errorLabelId) : nullptr;
}

void PrepareIpFilter(IpFilterFrame& frame, const ReferenceFile& ref, uint16_t typeCode,
                     const GroupVocabulary& vocab) {
  if (!frame.root) frame.root = BuildForm(IpFilterForm());
  frame.parameter = IpFilterParameter(ref, typeCode);
  frame.root->visible = frame.parameter != 0;
  if (!frame.parameter) return;
  ShowIpFilter(frame, vocab);
  if (Control* m = frame.Message()) m->caption.clear();
}

void ShowIpFilter(IpFilterFrame& frame, const GroupVocabulary& vocab) {
  int e = frame.parameter ? vocab.FindWriteEntry(frame.parameter) : -1;
  int shown = 0, invalid = 0;
  // Every edit is cleared first, so edits beyond the stored elements, or all of them when no entry
  // exists, stay empty.
  for (int i = 0; i < kIpFilterEdits; ++i)
    if (Control* c = frame.Edit(i)) c->text.clear();
  if (e >= 0) {
    const WriteEntry& w = vocab.Entries()[static_cast<size_t>(e)];
    // Element k goes to edit k - first; the loop stops at the entry's last element, the end of the
    // value list or the first missing edit.
    for (int32_t k = w.first; k <= w.last && k < static_cast<int32_t>(vocab.Values().size()); ++k) {
      Control* c = frame.Edit(k - w.first);
      if (!c) break;
      const WriteValue& v = vocab.Values()[static_cast<size_t>(k)];
      c->text = Dots(FormatValue(kIpType, v.bytes.data(), v.bytes.size()));
      ++shown;
      if (!ValidIpText(c->text)) ++invalid;
    }
  }
  if (Control* s = frame.Switch()) s->checked = e >= 0 && invalid < shown;
  // The click rule: the address list shows while the switch is checked.
  if (Control* s = frame.Switch())
    for (int i = 0; i < kIpFilterEdits; ++i)
      if (Control* c = frame.Edit(i)) c->enabled = s->checked;
}

void StoreIpFilter(IpFilterFrame& frame, GroupVocabulary& vocab, const Task_CL* config) {
  if (!frame.parameter) return;
  int e = vocab.FindWriteEntry(frame.parameter);
  // A missing entry is created from the parameter the configuration references, with its type and
  // element count; with no configuration or no such parameter nothing is stored.
  if (e < 0) {
    const TAlgParam* p = config ? ReferencedParam(*config, frame.parameter) : nullptr;
    if (!p) return;
    e = vocab.AddWriteValue(frame.parameter, p->typeCode, p->count, 0, nullptr);
  }
  const bool on = frame.Switch() && frame.Switch()->checked;
  WriteEntry& w = vocab.Entries()[static_cast<size_t>(e)];
  for (int32_t k = w.first; k <= w.last && k < static_cast<int32_t>(vocab.Values().size()); ++k) {
    Control* c = frame.Edit(k - w.first);
    if (!c) break;
    std::string t = on && ValidIpText(c->text) ? Trim(c->text) : "0.0.0.0";
    ValueBytes b{};
    WriteValue& v = vocab.Values()[static_cast<size_t>(k)];
    // b starts zeroed, so a failed parse stores four zero bytes with valid cleared.
    v.valid = ParseValue(Blanks(t), w.valueType, b) == kParseOk;
    std::copy_n(b.begin(), 4, v.bytes.begin());
  }
}

std::vector<std::string> ReadIpFilter(TFront& front, int n, uint16_t parameter, int elementSize,
                                      int maxElements) {
  std::vector<std::string> kept;
  if (!parameter) return kept;
  const int size = elementSize > 0 ? elementSize : 4;
  for (int i = 0; i < maxElements; ++i) {
    std::vector<uint8_t> d;
    std::string m;
    // Reading stops at the first element that fails or answers with fewer than four bytes; only
    // the first four bytes form the address.
    if (front.ReadArrayElement(n, parameter, static_cast<uint16_t>(i), size, d, m) != rcOk ||
        d.size() < 4)
      break;
    kept.push_back(std::to_string(d[0]) + "." + std::to_string(d[1]) + "." +
                   std::to_string(d[2]) + "." + std::to_string(d[3]));
  }
  return kept;
}

void StoreReadIpFilter(std::vector<std::string>& kept, uint16_t parameter, GroupVocabulary& vocab,
                       const Task_CL& config) {
  if (!parameter) {
    kept.clear();
    return;
  }
  int e = vocab.FindWriteEntry(parameter);
  if (e < 0) {
    const TAlgParam* p = ReferencedParam(config, parameter);
    // With no configured parameter the entry gets kIpFilterEdits elements, or more when more
    // addresses were read.
    const uint16_t count =
        p ? p->count : static_cast<uint16_t>(std::max<size_t>(kept.size(), kIpFilterEdits));
    e = vocab.AddWriteValue(parameter, p ? p->typeCode : kIpType, count, 0, nullptr);
  }
  WriteEntry& w = vocab.Entries()[static_cast<size_t>(e)];
  for (size_t i = 0; i < kept.size(); ++i) {
    int32_t k = w.first + static_cast<int32_t>(i);
    if (k > w.last || k >= static_cast<int32_t>(vocab.Values().size())) break;
    std::string t = ValidIpText(kept[i]) ? kept[i] : "0.0.0.0";
    ValueBytes b{};
    WriteValue& v = vocab.Values()[static_cast<size_t>(k)];
    v.valid = ParseValue(Blanks(t), w.valueType, b) == kParseOk;
    std::copy_n(b.begin(), 4, v.bytes.begin());
  }
  // The list is emptied in every case, so the same addresses are not stored twice.
  kept.clear();
}

IpFilterWriteOutcome WriteIpFilter(TFront& front, Host& host, int n, uint16_t parameter,
                                   const GroupVocabulary& vocab, const PasswordSource& password) {
  IpFilterWriteOutcome out;
  int e = parameter ? vocab.FindWriteEntry(parameter) : -1;
  if (e < 0) {
    out.code = -1;
    out.text = "Нет фильтра IP-адресов для записи";
    return out;
  }
  std::string pw = password ? AccessPasswordText(password()) : std::string();
  std::string m;
  int r = front.SetAccessLevel(n, 2, pw.empty() ? nullptr : &pw, m);
  // The password copy is overwritten once it has been passed on.
  std::fill(pw.begin(), pw.end(), '\0');
  // A refused access level returns before any write and without the DropAccess call at the end.
  if (r != rcOk) {
    out.code = r;
    out.text = Trim(m);
    host.Status(out.text, StatusColor::Error);
    return out;
  }
  const WriteEntry& w = vocab.Entries()[static_cast<size_t>(e)];
  const int count = w.last - w.first + 1;
  for (int i = 0; i < count; ++i) {
    const WriteValue& v = vocab.Values()[static_cast<size_t>(w.first + i)];
    // The flag argument is true only for element 0; writing stops at the first failing element,
    // and written counts those accepted before it.
    r = front.WriteIndexedParameter(n, parameter, static_cast<uint16_t>(i), v.bytes, i == 0, m);
    if (r != rcOk) {
      out.code = r;
      out.text = "Запись параметра " + IntToHex(parameter, 4) + " индекс=" + std::to_string(i) +
                 " " + Trim(m);
      break;
    }
    ++out.written;
    host.Progress(i + 1, count);
  }
  out.ok = r == rcOk;
  if (out.ok) out.text = "Фильтр IP-адресов записан";
  host.Status(out.text, out.ok ? StatusColor::Info : StatusColor::Error);
  DropAccess(front, n);
  host.Progress(0, 0);
  return out;
}

}  // namespace ctl
