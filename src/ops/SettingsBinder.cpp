/*
 * Binds the settings parameters of one group to the controls of a form page and back again. Fill
 * and its group variants reset the per-number arrays and the controls, then BindValue records each
 * number's value type, kind, aux and controller parameter and shows the stored text in the
 * control's own form. FilterKey, SwitchClicked and ListChosen react to edits and mark the binder
 * changed. CheckAndStore later walks the bound numbers, has CheckValue turn each control back into
 * bytes and text, asks about errors through the Host and hands good values to onStore. Control
 * tags tie things together: n is the value control, n+100 its caption label and n+200 a companion
 * list.
 */
#include "ops/SettingsBinder.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <exception>
#include <map>

#include "model/ValueTypes.h"
#include "ops/ProgramSettings.h"
#include "platform/Text.h"

namespace ctl {

namespace {

bool IsEditClass(ControlClass c) {
  return c == ControlClass::Edit || c == ControlClass::LabeledEdit || c == ControlClass::IpEdit;
}
bool IsListClass(ControlClass c) {
  return c == ControlClass::RadioGroup || c == ControlClass::ComboBox;
}
bool IsDotted(int k) { return k == kind::kDotted || k == kind::kDotted11; }
bool IsPortKind(int k) { return k == kind::kPort || k == kind::kPort10; }
bool IsNetKind(int k) { return k == kind::kNetNumber || k == kind::kNetNumber18; }
bool IsPhone(int k) { return k == kind::kPhone13 || k == kind::kPhone; }
bool IsSwitchKind(int k) {
  return k == kind::kSwitch || k == kind::kSwitch7 || k == kind::kHiddenSwitch;
}
// Kinds whose aux is a count of values.
bool IsMultiValue(int k) {
  return k == kind::kPlain || k == kind::kPlain9 || IsPhone(k) || k == kind::kOptional;
}
bool IsFreeCombo(int k) { return k == kind::kFreeCombo || k == kind::kFreeCombo31; }
// Both bits 0x80 and 0x08 are set. Such types take the storage width as field width, and their
// split parts are not trimmed.
bool IsTextPair(uint8_t type) { return (type & 0x88) == 0x88; }
bool IsDigit(char32_t ch) { return ch >= '0' && ch <= '9'; }
constexpr char32_t kBackspace = 8;

// The value bytes as one little-endian unsigned number (at most four bytes).
uint32_t BytesValue(const ValueBytes& b, uint8_t type) {
  // Clamping to 1..4 keeps only the low four bytes of wider types. Bytes 0x34, 0x12 of a two-byte
  // type give 0x1234.
  int w = std::clamp(TypeWidth(type), 1, 4);
  uint32_t v = 0;
  for (int i = w - 1; i >= 0; --i) v = (v << 8) | b[i];
  return v;
}

std::string FormatBytes(uint8_t type, const uint8_t* bytes) {
  // At least four bytes are formatted, even for narrower types.
  return FormatValue(type, bytes, static_cast<size_t>(std::max(TypeWidth(type), 4)));
}

// Field width of an edit for a value type and kind.
int FieldWidth(uint8_t type, int k, int aux) {
  // Types with 0x80 set (not text pairs) get the length FormatValue gives for all-0xFF bytes, and
  // dotted kinds add one character per byte for the dots. Multi-value kinds multiply by the count,
  // so width 3 with aux 4 gives 12.
  int width = 0;
  if (type == 0) {
    width = 1;
  } else if ((type & 0x80) && !IsTextPair(type)) {
    const uint8_t fill[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // Counted in the single-byte code page, so each letter counts once whatever its UTF-8 length.
    width = static_cast<int>(Utf8ToCp1251(FormatValue(type, fill, 8)).size());
    if (IsDotted(k)) width += TypeWidth(type);
  } else if (IsTextPair(type)) {
    width = TypeWidth(type);
  }
  if (IsMultiValue(k) && aux > 0) width *= aux;
  return width;
}

std::string WithoutTrailingNul(std::string s) {
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

int CharCount(std::string_view utf8) { return static_cast<int>(Utf8ToCp1251(utf8).size()); }

}  // namespace

// ---- helpers ------------------------------------------------------------------------------

std::string DottedText(std::string_view text) {
  std::string t = Trim(text), out;
  bool blank = false;
  for (char ch : t) {
    if (ch == ' ') {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out += '.';
    blank = false;
    out += ch;
  }
  return out;
}

// Back to the blank-separated form the value text is kept in.
std::string UndottedText(std::string_view dotted) {
  std::string s(dotted);
  std::replace(s.begin(), s.end(), '.', ' ');
  return s;
}

// Trailing 0xFF bytes are dropped only when the text is all 0xFF or reaches the storage width; a
// shorter text keeps them. With width 4, bytes 41 42 FF FF give "AB", while 41 FF stays as it is.
std::string CutFiller(std::string_view utf8, int width) {
  std::string cp = Utf8ToCp1251(utf8);
  if (cp.empty() || static_cast<uint8_t>(cp.back()) != 0xFF) return std::string(utf8);
  bool allFiller = std::all_of(cp.begin(), cp.end(), [](char c) { return static_cast<uint8_t>(c) == 0xFF; });
  bool fillsStorage = width > 0 && static_cast<int>(cp.size()) >= width;
  if (!fillsStorage && !allFiller) return std::string(utf8);
  while (!cp.empty() && static_cast<uint8_t>(cp.back()) == 0xFF) cp.pop_back();
  return Cp1251ToUtf8(cp);
}

// Asks for every description of the group (numbers 0 to INT_MAX) and zips the parallel arrays by
// position into entries.
std::vector<BinderEntry> GroupEntries(const GroupVocabulary& vocabulary, int group) {
  GroupSlots s = vocabulary.GroupDescriptions(group, 0, INT_MAX);
  std::vector<BinderEntry> out(s.numbers.size());
  for (size_t i = 0; i < out.size(); ++i) {
    out[i].number = s.numbers[i];
    out[i].valueType = s.valueTypes[i];
    out[i].text = s.texts[i];
    out[i].elementCount = s.elementCounts[i];
    out[i].parameter = s.parameters[i];
    out[i].mode = s.modes[i];
  }
  return out;
}

// ---- TBase_SE -------------------------------------------------------------------------------

const DisplayOptions& TBase_SE::Options() const {
  // Without options, a static default-built DisplayOptions is returned, so callers never get null.
  static const DisplayOptions defaults;
  return options_ ? *options_ : defaults;
}

// Must run before any Fill, because FindControl searches only the container set here. Group and
// page start unset (-1), and the error label is made red and emptied.
void TBase_SE::Create(Control* container, int hexOptionTag, Control* errorLabel) {
  container_ = container;
  name_ = container ? container->id : std::string();
  hexOptionTag_ = hexOptionTag;
  group = -1;
  pageIndex = -1;
  errorLabel_ = errorLabel;
  if (errorLabel_) {
    errorLabel_->red = true;
    errorLabel_->caption.clear();
  }
  applyButton = nullptr;
  ResetArrays(7);
  changed_ = false;
}

void TBase_SE::CreateFor(Control* container, const FormDecl& form) {
  Control* label = form.errorLabelId && container ? FindById(*container, form.errorLabelId) : nullptr;
  Create(container, form.hexOptionTag, label);
  group = form.group;
}

void TBase_SE::ResetArrays(int size) {
  size = std::max(size, 0);
  // -1 in types_ marks a number as unbound, which IsBound and BoundNumbers rely on.
  types_.assign(size, -1);
  kinds_.assign(size, {-1, -1});
  controllerParams_.assign(size, 0);
}

bool TBase_SE::IsBound(int n) const {
  return n >= 0 && n < static_cast<int>(types_.size()) && types_[n] != -1;
}
int TBase_SE::ValueType(int n) const { return IsBound(n) ? types_[n] : -1; }
int TBase_SE::Kind(int n) const { return IsBound(n) ? kinds_[n].first : -1; }
int TBase_SE::Aux(int n) const { return IsBound(n) ? kinds_[n].second : -1; }
int32_t TBase_SE::ControllerParameter(int n) const { return IsBound(n) ? controllerParams_[n] : 0; }

std::vector<int> TBase_SE::BoundNumbers() const {
  std::vector<int> out;
  for (int n = 0; n < static_cast<int>(types_.size()); ++n)
    if (types_[n] != -1) out.push_back(n);
  return out;
}

Control* TBase_SE::FindControl(int tag) const {
  return container_ ? FindByTag(*container_, tag) : nullptr;
}

void TBase_SE::VisibilityPass(const std::vector<BinderEntry>& entries) {
  if (!container_) return;
  std::vector<int> numbers;
  for (const auto& e : entries)
    if (e.number >= 0) numbers.push_back(e.number);
  // A tag stays visible when it, or for tags of 100 and above its tag % 100, is a bound number. So
  // caption 105 and list 205 follow number 5.
  auto bound = [&](int t) { return t >= 0 && std::find(numbers.begin(), numbers.end(), t) != numbers.end(); };
  ForEachControl(*container_, [&](Control& c) {
    const bool noteLabel = c.cls == ControlClass::Label && (c.tag == kTagNote0 || c.tag == kTagNote1);
    // Static and nested tags and the two note labels are always visible.
    c.visible = c.tag == kTagStatic || c.tag == kTagNested || noteLabel || bound(c.tag) ||
                (c.tag >= 0 && bound(c.tag % 100));
    if (!c.visible) return;
    // Visible controls are reset to neutral values so nothing from an earlier fill survives. The
    // hex-option check box takes the port display mode instead.
    c.enabled = true;
    switch (c.cls) {
      case ControlClass::Edit:
      case ControlClass::LabeledEdit: c.text = c.initialText; break;
      case ControlClass::IpEdit: c.text.clear(); break;
      case ControlClass::SpinEdit: c.value = 0; break;
      case ControlClass::ComboBox:
        c.choice = -1;
        if (c.editable) c.text.clear();
        break;
      case ControlClass::RadioGroup: c.choice = -1; break;
      case ControlClass::CheckBox:
        c.checked = c.tag == hexOptionTag_ ? Options().portHex : false;
        break;
      default: break;
    }
  });
  if (errorLabel_) errorLabel_->caption.clear();
  if (applyButton) applyButton->enabled = false;
}

void TBase_SE::Fill(std::vector<BinderEntry> entries, std::span<const KindEntry> kinds,
                    int extraCount, const EntryCallback& callback, const SpeedTable* speeds,
                    bool isNew) {
  // filling_ stays true until FillEntries ends, so MarkChanged calls made while binding do not
  // call onChanged.
  filling_ = true;
  speeds_ = speeds;
  // Placeholders numbered -1 let the callback add synthetic parameters, as FillGeneral does for
  // switch 220. Any still at -1 are skipped.
  for (int i = 0; i < extraCount; ++i) {
    BinderEntry extra;
    extra.number = -1;
    entries.push_back(extra);
  }
  if (callback) callback(entries);
  FillEntries(entries, [&](const std::vector<BinderEntry>& list, size_t i) {
    const BinderEntry& e = list[i];
    int k = -1, aux = -1;
    for (const KindEntry& t : kinds)
      if (t.number == e.number) {
        k = t.kind;
        aux = t.aux;
        break;
      }
    // e.g. a number missing from the table with a 3-element description becomes kPlain with aux 3,
    // and a kPhone entry with aux 1 for 2 elements gets aux 2.
    if (k == -1) {
      // Not in the table: a plain value, as many values as the description has elements.
      k = kind::kPlain;
      aux = e.elementCount > 0 ? e.elementCount : 0;
    } else if (e.elementCount > 0 && IsMultiValue(k)) {
      // An array parameter: the field takes one value per element. The aux of the other
      // kinds names a control, an offset or a filler and is left alone.
      aux = std::max(aux, e.elementCount);
    }
    return std::pair{k, aux};
  }, isNew);
}

void TBase_SE::FillByRule(std::vector<BinderEntry> entries, const KindRule& rule, bool isNew) {
  filling_ = true;
  speeds_ = nullptr;
  FillEntries(entries, rule, isNew);
}

void TBase_SE::FillEntries(const std::vector<BinderEntry>& entries, const KindRule& rule,
                           bool isNew) {
  filling_ = true;
  int largest = 0;
  for (const auto& e : entries) largest = std::max(largest, e.number);
  // Sized by the largest number plus a margin; BindValue grows the arrays if a larger number
  // appears later.
  ResetArrays(largest + 5);
  VisibilityPass(entries);
  // The companion speed lists carry the stored value of each item for this settings set.
  if (speeds_) {
    for (const auto& e : entries) {
      Control* list = e.number >= 0 ? FindControl(e.number + 200) : nullptr;
      if (!list || !IsListClass(list->cls)) continue;
      list->items.assign(speeds_->items.begin(), speeds_->items.end());
      // newSet_ chooses which column of stored values becomes the companion lists' item data; the
      // captions are the same for both.
      auto values = newSet_ ? speeds_->newValues : speeds_->oldValues;
      list->itemData.assign(values.begin(), values.end());
    }
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    const BinderEntry& e = entries[i];
    if (e.number < 0) continue;
    const auto [k, aux] = rule(entries, i);
    BindValue(e.number, e.valueType, e.text, k, aux, e.parameter);
    // A nonzero description mode disables or hides the control through SetState, after its value
    // is shown.
    if (e.mode != 0) SetState(e.number, e.mode);
  }
  // A new configuration starts as changed so it gets stored even without edits; a loaded one
  // starts unchanged.
  changed_ = isNew;
  filling_ = false;
}

void TBase_SE::FillGeneral(std::vector<BinderEntry> entries, bool isNew) {
  // The lock switch 220 is on exactly when the adjuster password (12) is set.
  auto computeLock = [](std::vector<BinderEntry>& list) {
    std::string on = "0";
    for (const auto& e : list) {
      if (e.number != 12) continue;
      ValueBytes b{};
      if (ParseValue(Trim(e.text), e.valueType, b) == kParseOk) {
        // Up to four little-endian bytes. Both 0 and 0xFFFFFFFF count as no password; any other
        // value turns the switch on.
        uint32_t v = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
        if (v != 0 && v != 0xFFFFFFFFu) on = "1";
      }
      break;
    }
    // The placeholder that Fill appended becomes switch 220, with parameter 0xFFFF and no mode.
    for (auto& e : list) {
      if (e.number != -1) continue;
      e.number = 220;
      e.valueType = vt::kSwitch;
      e.text = on;
      e.parameter = 0xFFFF;
      e.mode = 0;
      break;
    }
  };
  Fill(std::move(entries), GeneralKinds(), 1, computeLock, nullptr, isNew);
}

void TBase_SE::FillCan(std::vector<BinderEntry> entries, bool newSet, bool isNew) {
  group = 1;
  newSet_ = newSet;
  Fill(std::move(entries), CanKinds(), 0, nullptr, &CanSpeedTable(), isNew);
}

void TBase_SE::FillRs(std::vector<BinderEntry> entries, const std::vector<DeviceEntry>& devices,
                      bool newSet, bool isNew) {
  group = 2;
  newSet_ = newSet;
  SetItems(13, {"1", "2"});
  // The first Fill binds the entries. The device list of 17 is then loaded and the device
  // selected, and because the second Fill resets lists, the selection is repeated after it.
  Fill(entries, RsKinds(), 0, nullptr, &RsSpeedTable(), isNew);
  Control* list = FindControl(17);
  auto selectDevice = [&] {
    if (!list || devices.empty()) return;
    int32_t code = 0;
    bool known = false;
    for (const auto& e : entries)
      if (e.number == 17) {
        code = ParseIntByType(e.text, e.valueType, &known);
        break;
      }
    // An unknown or unparsable code selects the last device in the list.
    int index = static_cast<int>(devices.size()) - 1;
    for (size_t i = 0; known && i < devices.size(); ++i)
      if (devices[i].code == code) {
        index = static_cast<int>(i);
        break;
      }
    list->choice = index;
  };
  if (list && IsListClass(list->cls)) {
    list->items.clear();
    list->itemData.clear();
    for (const auto& d : devices) {
      list->items.push_back(d.caption);
      list->itemData.push_back(d.code);
    }
    selectDevice();
  }
  // Filling resets the lists: fill again with the device list in place, then select the
  // device again without refilling the list.
  Fill(entries, RsKinds(), 0, nullptr, &RsSpeedTable(), isNew);
  if (list && IsListClass(list->cls)) selectDevice();
}

void TBase_SE::FillGroup(std::vector<BinderEntry> entries, bool isNew) {
  std::span<const KindEntry> kinds;
  // Any other group, including 1 and 2, fills with an empty table, so every parameter becomes a
  // plain value.
  switch (group) {
    case 0: FillGeneral(std::move(entries), isNew); return;
    case 3: kinds = AlarmRecipientKinds(); break;
    case 4: kinds = GprsKinds(); break;
    case 5: kinds = CsdKinds(); break;
    default: break;
  }
  Fill(std::move(entries), kinds, 0, nullptr, nullptr, isNew);
}

int32_t TBase_SE::ParseIntByType(std::string_view text, uint8_t type, bool* ok) const {
  ValueBytes b{};
  bool good = ParseValue(Trim(text), type, b) == kParseOk;
  if (ok) *ok = good;
  if (!good) return 0;
  uint32_t v = BytesValue(b, type);
  int w = std::clamp(TypeWidth(type), 1, 4);
  // A signed type narrower than four bytes is sign-extended, so the single byte 0xFE gives -2.
  if ((type & vt::kSignedBit) && w < 4 && (v & (1u << (8 * w - 1)))) v |= ~0u << (8 * w);
  return static_cast<int32_t>(v);
}

int32_t TBase_SE::ParseSpinText(std::string_view text, uint8_t type) const {
  // The configuration keeps the value in its type's own base: read it that way first, so
  // that a hexadecimal port is not lost while ports are shown in decimal.
  bool ok = false;
  int32_t v = ParseIntByType(text, type, &ok);
  if (ok) return v;
  std::string t = Trim(text);
  if (t.empty()) return 0;
  // Fallback for text not in the type's form. With ports shown in hex (and a type other than 0xD2)
  // it is read as hexadecimal, otherwise as decimal; unreadable text gives 0.
  if (Options().portHex && type != 0xD2) t.insert(0, "$");
  return StrToIntDef(t, 0);
}

std::string TBase_SE::NetText(int32_t value) const { return FormatNetNumber(value, Options().netHex); }

void TBase_SE::ShowNetValue(Control& c, const std::string& text, uint8_t type) const {
  // The configuration keeps the number in its type's form; the field shows it in the
  // network-number display mode and remembers which.
  bool ok = false;
  int32_t v = ParseIntByType(text, type, &ok);
  c.text = ok ? NetText(v) : text;
  c.hexDisplay = Options().netHex;
}

void TBase_SE::SelectCompanion(int n, uint8_t type, std::string_view text) {
  Control* list = FindControl(n + 200);
  if (!list || !IsListClass(list->cls)) return;
  ValueBytes b{};
  if (ParseValue(Trim(text), type, b) != kParseOk) return;
  // Only the low two bytes are compared with the item data. With no match the list shows no
  // choice.
  int32_t v = b[0] | (b[1] << 8);
  list->choice = -1;
  for (size_t i = 0; i < list->itemData.size(); ++i)
    if (list->itemData[i] == v) {
      list->choice = static_cast<int>(i);
      break;
    }
}

bool TBase_SE::BindValue(int n, uint8_t type, std::string_view text, int k, int aux,
                         int32_t controllerParameter) {
  Control* c = FindControl(n);
  if (!c || n < 0) return false;
  if (n >= static_cast<int>(types_.size())) {
    size_t size = static_cast<size_t>(n) + 5;
    types_.resize(size, -1);
    kinds_.resize(size, {-1, -1});
    controllerParams_.resize(size, 0);
  }
  // A count description (negated controller parameter) holds a number of tasks; it carries
  // no type of its own, and read as a switch a count of 3 would come back as 1.
  if (controllerParameter < 0 && type == vt::kSwitch) type = kCountValueType;
  types_[n] = type;
  kinds_[n] = {k, aux};
  controllerParams_[n] = controllerParameter;
  const std::string t = Trim(text);
  switch (c->cls) {
    case ControlClass::SpinEdit:
      c->value = ParseSpinText(t, type);
      c->hexDisplay = Options().portHex;
      break;
    case ControlClass::Edit:
    case ControlClass::LabeledEdit:
    case ControlClass::IpEdit: {
      const int width = FieldWidth(type, k, aux);
      if (c->cls == ControlClass::IpEdit) {
        c->text = DottedText(t);
      } else {
        c->maxLength = width;
        if (IsDotted(k)) {
          c->text = DottedText(t);
        } else if (IsNetKind(k)) {
          ShowNetValue(*c, t, type);
        } else if (type == 0x88 || type == 0x8C) {
          // Types 0x88 and 0x8C have trailing 0xFF filler cut by CutFiller before being shown.
          c->text = CutFiller(t, width);
        } else {
          c->text = t;
        }
      }
      // Selects the companion list item whose data equals the value, or no item.
      SelectCompanion(n, type, t);
      break;
    }
    case ControlClass::RadioGroup:
    case ControlClass::ComboBox: {
      if (c->cls == ControlClass::ComboBox && IsFreeCombo(k)) {
        c->text = t;
        auto it = std::find(c->items.begin(), c->items.end(), t);
        c->choice = it == c->items.end() ? -1 : static_cast<int>(it - c->items.begin());
        break;
      }
      bool ok = false;
      // The stored number is the item index. For kList the aux is an offset, so value 5 with aux 3
      // selects item 2.
      int index = ParseIntByType(t, type, &ok);
      if (!ok) index = 0;
      // For kListOrNone, "-1" means no choice. Out-of-range values select item 0, except in a
      // kListOrNone combo, which then shows no choice.
      const bool none = k == kind::kListOrNone && t == "-1";
      if (k == kind::kList) index -= aux;
      if (none) {
        c->choice = -1;
      } else if (index < 0 || index >= static_cast<int>(c->items.size())) {
        c->choice = c->cls == ControlClass::ComboBox && k == kind::kListOrNone ? -1 : 0;
      } else {
        c->choice = index;
      }
      break;
    }
    case ControlClass::CheckBox: {
      bool ok = false;
      int32_t v = ParseIntByType(t, type, &ok);
      // Only a parsed value of exactly 1 checks the box. SwitchClicked also shows or hides the
      // control that aux names.
      SwitchClicked(n, ok && v == 1);
      if (k == kind::kHiddenSwitch) c->visible = false;
      break;
    }
    default: break;
  }
  return true;
}

char32_t TBase_SE::FilterKey(int n, char32_t key) {
  Control* c = FindControl(n);
  if (!IsBound(n) || !c) return key;
  const int k = Kind(n);
  const uint8_t type = static_cast<uint8_t>(ValueType(n));
  // Returning 0 swallows the key. A control marked digitsOnly accepts only digits and backspace
  // before any kind rule applies.
  if (c->digitsOnly && key != kBackspace && !IsDigit(key)) return 0;
  auto digitsOnly = [](char32_t ch) -> char32_t { return ch == kBackspace || IsDigit(ch) ? ch : 0; };
  if (IsDotted(k)) {
    // '/', blank and '.' are all accepted as the separator and turned into '.'.
    if (key == '/' || key == ' ' || key == '.') key = '.';
    else key = digitsOnly(key);
  } else if (IsPortKind(k) || IsNetKind(k)) {
    const bool hex = IsPortKind(k) ? Options().portHex : Options().netHex;
    const uint8_t special = IsPortKind(k) ? 0xD2 : 0xC1;
    // Decimal display allows digits only. In hex display the type's own filter decides, with 0xD2
    // ports and 0xC1 numbers filtered as type 0x12.
    if (!hex) key = digitsOnly(key);
    else ::ctl::FilterKey(type == special ? uint8_t{0x12} : type, key);
  } else if (IsPhone(k)) {
    // Phones allow digits, '+' and backspace.
    key = key == kBackspace || key == '+' || IsDigit(key) ? key : 0;
  } else {
    ::ctl::FilterKey(type, key);
  }
  // Every accepted key marks the binder changed, even before the text actually changes.
  if (key != 0) MarkChanged();
  return key;
}

bool TBase_SE::SwitchClicked(int n, bool checked) {
  if (Control* c = FindControl(n); c && c->cls == ControlClass::CheckBox) c->checked = checked;
  // For switch kinds, aux is the tag of the control that is shown only while the box is checked.
  if (IsSwitchKind(Kind(n))) {
    if (Control* target = FindControl(Aux(n))) target->visible = checked;
  }
  MarkChanged();
  return checked;
}

void TBase_SE::ListChosen(int listTag, int index, bool newSet, const SpeedTable& table) {
  Control* list = FindControl(listTag);
  if (list) list->choice = index;
  Control* edit = FindControl(listTag - 200);
  // Copies the chosen speed's stored value into the edit at listTag - 200: decimal for the new
  // set, four hex digits for the old one. So 0x01F4 shows as "500" or "01F4".
  const auto values = newSet ? table.newValues : table.oldValues;
  if (edit && index >= 0 && index < static_cast<int>(values.size())) {
    const uint16_t v = values[index];
    edit->text = newSet ? std::to_string(v) : IntToHex(v, 4);
  }
  MarkChanged();
}

bool TBase_SE::Hidden(const Control& c) const {
  return !c.visible || (c.parent && !c.parent->visible);
}

std::string TBase_SE::Caption(int n, const Control& c) {
  // Numbers below 100 take the caption of their label at n+100. Otherwise radio groups, check
  // boxes and labelled edits use their own caption, and other controls have none.
  if (n >= 0 && n < 100) {
    if (Control* label = FindControl(n + 100)) return label->caption;
  }
  if (c.cls == ControlClass::RadioGroup || c.cls == ControlClass::CheckBox ||
      c.cls == ControlClass::LabeledEdit)
    return c.caption;
  return {};
}

void TBase_SE::ShowError(const std::string& text) {
  if (errorLabel_) errorLabel_->caption = text;
}

int TBase_SE::CheckEdit(int n, Control& c, bool hidden, std::array<uint8_t, 4>& bytes,
                        std::string& error, std::string& valueText) {
  const int k = Kind(n);
  const int aux = Aux(n);
  const uint8_t type = static_cast<uint8_t>(ValueType(n));
  const int width = std::max(TypeWidth(type), 1);
  const uint8_t zeros[8] = {};

  // A hidden field of these kinds is not read. It gives zero, as "0" or as the type's form of zero
  // bytes, and succeeds with the type's width.
  if (hidden && (k == kind::kPositiveOrZeroHidden || k == kind::kPositiveOrZeroText)) {
    if (k == kind::kPositiveOrZeroText) {
      valueText = "0";
      c.text = "0";
    } else {
      valueText = Trim(FormatBytes(type, zeros));
    }
    return width;
  }

  std::string text = c.text;
  if (c.cls == ControlClass::IpEdit && (Trim(text) == "0.0.0.0" || Trim(text) == "255.255.255.255") &&
      !(name_ == kIpFilterFrameId && hidden))
    text.clear();
  // A kFromList field whose list has no choice counts as empty and not hidden, so the filler rules
  // below skip it.
  if (k == kind::kFromList) {
    Control* list = FindControl(n + 200);
    if (list && list->choice < 0) {
      text.clear();
      hidden = false;
    }
  }
  bool typeFormatted = false;  // the text is already in the type's own form
  // Hidden fields of kinds 8..11, phones, network numbers and passwords get a stored value. Filler
  // kinds with text get every byte set to aux's low byte, and empty ones get zeros. typeFormatted
  // keeps the normalisation below from reading that text again.
  if (hidden && ((k >= 8 && k <= 11) || k == kind::kPhone || IsNetKind(k) || k == kind::kPassword)) {
    const bool filler = k == kind::kFiller || IsNetKind(k) || k == kind::kPassword;
    if (filler && !Trim(text).empty()) {
      uint8_t f[8];
      std::fill(std::begin(f), std::end(f), static_cast<uint8_t>(aux & 0xFF));
      text = FormatBytes(type, f);
      typeFormatted = true;
    } else if (Trim(text).empty()) {
      text = FormatBytes(type, zeros);
      typeFormatted = true;
    }
  }
  bool trimValue = true;
  // Number 14 of the plain kinds keeps its text untrimmed and ends it with a zero byte.
  if (n == 14 && (k == kind::kPlain || k == kind::kPlain9)) {
    if (text.empty() || text.back() != '\0') text.push_back('\0');
    trimValue = false;
  }
  // The terminating zero appended above is no content: a text of only that is empty.
  std::string_view content = text;
  while (!trimValue && !content.empty() && content.back() == '\0') content.remove_suffix(1);
  // An empty text is allowed only for kList, kOptional and kPassword; every other kind reports a
  // missing value.
  if (Trim(content).empty() && k != kind::kList && k != kind::kOptional && k != kind::kPassword) {
    error = kErrMissing;
    return 0;
  }
  // Normalise.
  if (IsDotted(k)) {
    // Dots go back to blanks so the text splits into one value per byte.
    text = UndottedText(text);
  } else if (IsPortKind(k) && !typeFormatted) {
    // A port typed in the display base is rewritten in the type's base. With hex display, "1F90"
    // becomes "8080" for a decimal type. Negative or unreadable text is left for ParseValue to
    // reject.
    std::string t = Trim(text);
    int32_t v = 0;
    if (TryStrToInt(Options().portHex ? "$" + t : t, v) && v >= 0)
      text = (type & vt::kDecimalBit) ? std::to_string(v) : IntToHex(v, 4);
  } else if (IsNetKind(k) && !typeFormatted) {
    // Parsed in the field's own display mode, then rewritten as decimal or as two hex digits per
    // byte (at most four bytes).
    int32_t v = ParseNetNumber(text, c.hexDisplay);
    if (v >= 0) text = (type & vt::kDecimalBit) ? std::to_string(v) : IntToHex(v, 2 * std::min(width, 4));
  }
  // Split into values and parse each.
  const int count = IsMultiValue(k) ? std::max(aux, 1) : 1;
  // Multi-value kinds split into aux values (at least one), and each is parsed in turn. Only the
  // first value's bytes reach the caller.
  std::vector<std::string> parts = SplitValueText(text, type, count);
  std::vector<std::string> formatted;
  int code = kParseOk;
  ValueBytes first{};
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string part = IsTextPair(type) || !trimValue ? parts[i] : Trim(parts[i]);
    ValueBytes b{};
    int r = ParseValue(part, type, b);
    // An all-zero or all-0xFF password parses but becomes -3. Its text is still built, but an
    // error is returned.
    if (r == kParseOk && k == kind::kPassword) {
      bool all00 = true, allFF = true;
      for (int j = 0; j < 4; ++j) {
        all00 = all00 && b[j] == 0;
        allFF = allFF && b[j] == 0xFF;
      }
      if (all00 || allFF) r = -3;
    }
    if (i == 0) first = b;
    if (r != kParseOk && r != -3) {
      code = r;
      break;
    }
    if (r == -3) code = -3;
    formatted.push_back(FormatBytes(type, b.data()));
  }
  std::copy_n(first.begin(), 4, bytes.begin());
  if (code == kParseOk || code == -3) {
    std::string joined;
    for (size_t i = 0; i < formatted.size(); ++i) {
      // No blank after a value that already ends in one (separate-byte types).
      if (i && !IsTextPair(type) && !joined.empty() && joined.back() != ' ') joined += ' ';
      joined += formatted[i];
    }
    valueText = trimValue ? Trim(joined) : joined;
  }
  if (code != kParseOk) {
    if (code == kParseRange) error = kErrRange;
    else if (code == -3) error = kErrPassword;
    else error = kErrInput;
    return 0;
  }
  // Success: show the value in the field's own form.
  if (IsPhone(k)) {
    // A number without "+7" gets it, with a leading 8 replaced, so "89123456789" becomes
    // "+79123456789". The bytes are parsed again from the new text, and fewer than 10 characters
    // is an error.
    std::string v = valueText;
    if (v.size() > 2 && v.rfind("+7", 0) != 0) {
      if (v[0] == '8') v.erase(0, 1);
      v = "+7" + v;
    }
    valueText = v;
    ValueBytes b{};
    ParseValue(valueText, type, b);
    std::copy_n(b.begin(), 4, bytes.begin());
    c.text = valueText;
    if (CharCount(valueText) < 10) {
      error = kErrPhoneShort;
      return 0;
    }
  } else if (IsDotted(k)) {
    c.text = DottedText(valueText);
  } else if (IsPortKind(k)) {
    uint32_t v = BytesValue(first, type);
    c.text = Options().portHex ? IntToHex(v, 4) : std::to_string(v);
  } else if (IsNetKind(k)) {
    c.text = NetText(static_cast<int32_t>(BytesValue(first, type)));
    c.hexDisplay = Options().netHex;
  } else {
    c.text = WithoutTrailingNul(valueText);
  }
  // Positive kinds reject a value whose bytes up to the type's width are all zero, after the field
  // was already reformatted.
  if (k == kind::kPositive || k == kind::kPositiveOrZeroHidden || k == kind::kPositiveOrZeroText) {
    bool zero = true;
    for (int j = 0; j < std::min(width, 8); ++j) zero = zero && first[j] == 0;
    if (zero) {
      error = kErrPositive;
      return 0;
    }
  }
  return width;
}

int TBase_SE::CheckValue(int n, std::array<uint8_t, 4>& bytes, std::string& error,
                         std::string& valueText) {
  bytes.fill(0);
  error.clear();
  valueText.clear();
  Control* c = FindControl(n);
  if (!c || n < 0 || !IsBound(n)) return -1;
  const bool hidden = Hidden(*c);
  const int k = Kind(n);
  const uint8_t type = static_cast<uint8_t>(ValueType(n));
  const int width = std::max(TypeWidth(type), 1);
  int result = 1;
  switch (c->cls) {
    case ControlClass::SpinEdit: {
      const int32_t v = c->value;
      // The value is written in the type's base and parsed back, so ParseValue's range rules
      // apply. 0 is a missing value, a negative one an input error.
      if (v > 0) {
        const std::string t = (type & vt::kDecimalBit) ? std::to_string(v) : IntToHex(v, 4);
        ValueBytes b{};
        if (ParseValue(t, type, b) == kParseOk) {
          std::copy_n(b.begin(), 4, bytes.begin());
          valueText = Trim(FormatBytes(type, b.data()));
          result = width;
        } else {
          error = kErrInput;
          result = 0;
        }
      } else {
        error = v == 0 ? kErrMissing : kErrInput;
        result = 0;
      }
      break;
    }
    case ControlClass::Edit:
    case ControlClass::LabeledEdit:
    case ControlClass::IpEdit: result = CheckEdit(n, *c, hidden, bytes, error, valueText); break;
    case ControlClass::RadioGroup:
    case ControlClass::ComboBox: {
      if (c->cls == ControlClass::ComboBox && IsFreeCombo(k)) {
        const std::string t = Trim(c->text);
        ValueBytes b{};
        if (t.empty()) {
          error = kErrMissing;
          result = 0;
        } else if (ParseValue(t, type, b) != kParseOk) {
          error = kErrConversion;
          result = 0;
        } else {
          std::copy_n(b.begin(), 4, bytes.begin());
          valueText = t;
          result = width;
        }
        break;
      }
      if (c->choice < 0) {
        error = kErrNoChoice;
        result = 0;
        break;
      }
      // The stored byte is the index, plus aux for kList; only its low byte is kept.
      const int index = c->choice + (k == kind::kList ? Aux(n) : 0);
      uint8_t b[8] = {static_cast<uint8_t>(index & 0xFF)};
      bytes[0] = b[0];
      valueText = Trim(FormatBytes(type, b));
      result = width;
      break;
    }
    case ControlClass::CheckBox:
      bytes[0] = c->checked ? 1 : 0;
      valueText = c->checked ? "1" : "0";
      result = 1;
      break;
    default: result = 1; break;
  }
  // Errors of hidden controls are dropped, and the value counts as good with width 1, so a hidden
  // field never blocks a check.
  if (result < 1 && hidden) {
    error.clear();
    return 1;
  }
  // The caption prefix is added only when an error label exists. With none, as in GetValueText,
  // the error stays bare.
  if (!error.empty() && errorLabel_) {
    error = "Параметр \"" + Caption(n, *c) + "\" " + error;
    ShowError(error);
  }
  return result;
}

int TBase_SE::RunCheck(Host& host, int mode, std::string_view title, ErrorQuestionState& questions,
                       int* faulty, const std::vector<int>& numbers) {
  int ignored = 0;
  // kCheckOnly, kSilent and kCheckOnly13 check without storing.
  const bool stores = mode != check::kCheckOnly && mode != check::kSilent && mode != check::kCheckOnly13;
  for (int n : numbers) {
    std::array<uint8_t, 4> bytes{};
    std::string error, valueText;
    int r;
    try {
      r = CheckValue(n, bytes, error, valueText);
    } catch (const std::exception&) {
      // An unexpected failure ends the check of this binder.
      ShowError(std::string(title) + " " + std::to_string(n));
      if (faulty) *faulty = n;
      return -1;
    }
    if (r == -1) continue;
    if (r < 1) {
      // kSilent and kStoreValid skip bad values and count them. kBeforeReplace and kBeforeSave
      // ask, and a No to all is kept in questions for later fields and binders.
      if (mode == check::kSilent || mode == check::kStoreValid) {
        ++ignored;
        continue;
      }
      if (mode == check::kBeforeReplace || mode == check::kBeforeSave) {
        if (questions.noToAll) {
          ++ignored;
          continue;
        }
        std::string q;
        if (!title.empty()) q += std::string(title) + "\r";
        q += error + "\r" + kErrorQuestionTail;
        Answer a = host.Ask(q, QuestionKind::Confirmation, {Answer::Yes, Answer::No, Answer::NoToAll});
        if (a == Answer::No) {
          ++ignored;
          continue;
        }
        if (a == Answer::NoToAll) {
          questions.noToAll = true;
          ++ignored;
          continue;
        }
      }
      // Yes (back to the field), no answer, or a mode where errors stop.
      if (faulty) *faulty = n;
      Focus(n);
      return -1;
    }
    // A panel or label bound to a number holds no value: storing its empty text would
    // replace the configuration's value of that parameter.
    Control* c = FindControl(n);
    const bool holdsValue = c && c->cls != ControlClass::Panel && c->cls != ControlClass::GroupBox &&
                            c->cls != ControlClass::Label && c->cls != ControlClass::Button;
    // Each good value goes to onStore with the binder's group and page and the number's controller
    // parameter.
    if (stores && holdsValue && onStore)
      onStore(group, pageIndex, valueText, 3, bytes, ControllerParameter(n));
  }
  // The count of skipped fields; -1 is returned instead when a field has to be corrected.
  return ignored;
}

int TBase_SE::CheckAndStore(Host& host, int mode, std::string_view title, bool* declined,
                            ErrorQuestionState& questions, int* faulty) {
  if (declined) *declined = false;
  if (faulty) *faulty = -1;
  // An unchanged binder is skipped in non-negative modes; negative modes always check.
  if (!changed_ && mode >= 0) return 0;
  // On close, a Yes or No already held in questions is reused without asking. No leaves the values
  // unstored and sets *declined.
  if (mode == check::kOnClose) {
    Answer a = questions.saveAnswer;
    if (a != Answer::Yes && a != Answer::No) {
      std::string q = title.empty() ? std::string() : std::string(title) + "\r";
      a = host.Ask(q + "Сохранить изменения?", QuestionKind::Confirmation, {Answer::Yes, Answer::No});
    }
    if (a == Answer::No) {
      if (declined) *declined = true;
      return 0;
    }
  }
  const int result = RunCheck(host, mode, title, questions, faulty, BoundNumbers());
  // Only a run that stored the values makes them unchanged: a check-only run leaves the
  // edits to be stored by the next one.
  const bool stores = mode != check::kCheckOnly && mode != check::kSilent && mode != check::kCheckOnly13;
  // changed_ is cleared only when no field was skipped.
  if (result == 0 && stores) changed_ = false;
  return result;
}

int TBase_SE::CheckOne(Host& host, int mode, int n, ErrorQuestionState& questions,
                       std::string_view title) {
  return RunCheck(host, mode, title, questions, nullptr, {n});
}

void TBase_SE::SetValueText(int n, std::string_view text) {
  Control* c = FindControl(n);
  if (!c) return;
  const int k = Kind(n);
  const uint8_t type = static_cast<uint8_t>(std::max(ValueType(n), 0));
  const std::string t(text);
  switch (c->cls) {
    case ControlClass::SpinEdit: c->value = ParseSpinText(t, type); break;
    case ControlClass::Edit:
    case ControlClass::LabeledEdit:
    case ControlClass::IpEdit:
      if (c->cls == ControlClass::IpEdit || IsDotted(k)) {
        c->text = DottedText(t);
      } else if (IsNetKind(k)) {
        ShowNetValue(*c, t, type);
      } else {
        c->text = t;
      }
      break;
    case ControlClass::ComboBox:
      if (IsFreeCombo(k)) {
        c->text = Trim(t);
        break;
      }
      [[fallthrough]];
    case ControlClass::RadioGroup: {
      int index = StrToIntDef(Trim(t), 0);
      if (k == kind::kList) index -= Aux(n);
      if (index < 0 || index >= static_cast<int>(c->items.size())) index = 0;
      c->choice = index;
      break;
    }
    case ControlClass::CheckBox: SwitchClicked(n, StrToIntDef(Trim(t), 0) > 0); break;
    default: break;
  }
}

std::string TBase_SE::GetValueText(int n) {
  std::array<uint8_t, 4> bytes{};
  std::string error, valueText;
  Control* label = errorLabel_;
  errorLabel_ = nullptr;  // reading a value shows no error
  int r = CheckValue(n, bytes, error, valueText);
  errorLabel_ = label;
  // Any error or an unbound number gives an empty text.
  return r > 0 && error.empty() ? valueText : std::string();
}

void TBase_SE::SetState(int n, int code) {
  if (Control* c = FindControl(n)) {
    // A negative code disables and |code| >= 10 hides: 1 is shown and enabled, -1 shown but
    // disabled, -10 disabled and hidden.
    c->enabled = code >= 0;
    c->visible = std::abs(code) < 10;
  }
}

void TBase_SE::ShowWhen(int n, int controlledTag, int mode) {
  Control* target = FindControl(controlledTag);
  if (!target) return;
  // -1 always shows and other negatives hide. 2 inverts n's visibility, and 10..20 with a radio
  // group shows the target only while item mode % 10 is chosen (12 means item 2). Other modes copy
  // n's visibility.
  if (mode == -1) {
    target->visible = true;
    return;
  }
  if (mode < 0) {
    target->visible = false;
    return;
  }
  Control* c = FindControl(n);
  bool visible = c && c->visible;
  if (mode == 2) visible = !visible;
  if (mode >= 10 && mode <= 20 && c && c->cls == ControlClass::RadioGroup)
    visible = c->visible && c->choice == mode % 10;
  target->visible = visible;
}

bool TBase_SE::IsVisible(int n) const {
  Control* c = FindControl(n);
  return c && c->visible;
}

void TBase_SE::SetItems(int n, const std::vector<std::string>& texts) {
  Control* c = FindControl(n);
  if (!c || !IsListClass(c->cls)) return;
  c->items = texts;
  c->itemData.clear();
  // A choice beyond the new items is cleared.
  if (c->choice >= static_cast<int>(texts.size())) c->choice = -1;
}

void TBase_SE::SetLabel(int tag, std::string_view text) {
  if (Control* c = FindControl(tag)) c->caption = std::string(text);
}

bool TBase_SE::ChangeType(int n, uint8_t type, std::string_view text) {
  // False when the number is unbound or the type is the same. Otherwise edits get a new width and
  // show the text again in the new type's form.
  if (!IsBound(n) || types_[n] == type) return false;
  types_[n] = type;
  if (Control* c = FindControl(n); c && IsEditClass(c->cls)) {
    if (c->cls != ControlClass::IpEdit) c->maxLength = FieldWidth(type, Kind(n), Aux(n));
    SetValueText(n, text);
  }
  return true;
}

bool TBase_SE::Focus(int n) {
  Control* c = FindControl(n);
  if (!c) return false;
  // Focus is given only to a visible, enabled control whose direct parent is also visible and
  // enabled. The request is recorded on the root and counted, for the form to act on.
  bool ok = c->visible && c->enabled && (!c->parent || (c->parent->visible && c->parent->enabled));
  if (Kind(n) == kind::kFromList && !FindControl(n + 200)) ok = false;
  if (ok) {
    Control* root = c->Root();
    root->focusRequest = c->id;
    ++root->focusRequests;
    return true;
  }
  if (onDiagnostic) onDiagnostic(c->id + " " + (c->parent ? c->parent->id : std::string()));
  return false;
}

void TBase_SE::RerenderPorts(Control* container) {
  // onRender(0) and onRender(1) bracket the change.
  if (onRender) onRender(0);
  if (container) {
    ForEachControl(*container, [&](Control& c) {
      if (c.cls == ControlClass::SpinEdit) c.hexDisplay = Options().portHex;
    });
  }
  if (onRender) onRender(1);
}

void TBase_SE::RerenderNetworkNumbers(Control* container, int tag) {
  if (onRender) onRender(0);
  if (errorLabel_) errorLabel_->caption.clear();
  std::string walked;
  int index = 0;
  try {
    for (int n : BoundNumbers()) {
      // Tag -1 redraws every network-number field. Each text is parsed in the field's old mode,
      // then shown in the current one.
      if (!IsNetKind(Kind(n)) || (tag != -1 && n != tag)) continue;
      Control* c = container ? FindByTag(*container, n) : FindControl(n);
      if (!c || !IsEditClass(c->cls)) continue;
      // The trail of visited fields goes to the error label if an exception stops the walk.
      walked += " i=" + std::to_string(index) + " tag= " + std::to_string(c->tag) + " " + c->id;
      ++index;
      int32_t v = ParseNetNumber(c->text, c->hexDisplay);
      // Text that is not a number stays as typed, for its check to report.
      if (v >= 0) c->text = NetText(v);
      c->hexDisplay = Options().netHex;
    }
  } catch (const std::exception&) {
    ShowError("i=" + std::to_string(index) + walked);
  }
  if (onRender) onRender(1);
}

void TBase_SE::MarkChanged() {
  if (errorLabel_) errorLabel_->caption.clear();
  if (applyButton) applyButton->enabled = true;
  changed_ = true;
  // onChanged is not called while a fill is running.
  if (!filling_ && onChanged) onChanged(1);
}

void TBase_SE::SetControllerParameters(std::span<const int> numbers,
                                       std::span<const int32_t> parameters) {
  for (size_t i = 0; i < numbers.size() && i < parameters.size(); ++i) {
    int n = numbers[i];
    // Numbers outside the arrays are ignored, and so are the extra entries of the longer span.
    if (n >= 0 && n < static_cast<int>(controllerParams_.size())) controllerParams_[n] = parameters[i];
  }
}

// ---- device defaults and notes --------------------------------------------------------------

namespace {

// In SetState's terms: '+' gives 1 (shown, enabled), 'z' gives 2, '-V' gives -10 (disabled,
// hidden), and any other marker -1 (shown, disabled).
int MarkerState(std::string_view marker) {
  if (marker == "+") return 1;
  if (marker == "z") return 2;
  if (marker == "-V") return -10;
  return -1;
}

}  // namespace

bool TBase_SE::ApplyDeviceDefaults(const IniFile& reference, const DeviceEntry& device,
                                   TBase_SE* modem, TBase_SE& rs,
                                   const std::function<bool(const std::string&)>& permission,
                                   uint16_t currentType) {
  const std::vector<std::string> keys = reference.ReadSection(device.section);
  // A refusal returns false before any control is touched.
  if (permission && !permission(device.section)) return false;
  for (const std::string& key : keys) {
    // Keys containing 'L' are note lines for ShowDeviceNotes. Others are "p" for number p of the
    // RS binder, or "g_p" for group g; "4_30" goes to the modem binder when its group is 4,
    // otherwise to rs. Unreadable keys are skipped.
    if (key.find('L') != std::string::npos) continue;
    int32_t groupNo = 2, p = 0;
    const size_t us = key.find('_');
    if (us != std::string::npos) {
      if (!TryStrToInt(key.substr(0, us), groupNo)) continue;
      if (!TryStrToInt(key.substr(us + 1), p)) continue;
    } else if (!TryStrToInt(key, p)) {
      continue;
    }
    TBase_SE& target = modem && groupNo == modem->group ? *modem : rs;
    Control* c = target.FindControl(p);
    if (!c) continue;
    const std::string value = reference.ReadString(device.section, key, "");
    std::string valueText, marker;
    // Values read "text;marker;..." and only the first two fields count. A value without ';' is
    // only a marker.
    const size_t semi = value.find(';');
    if (semi == std::string::npos) {
      marker = Trim(value);
    } else {
      valueText = Trim(value.substr(0, semi));
      std::string rest = value.substr(semi + 1);
      marker = Trim(rest.substr(0, rest.find(';')));
    }
    const int state = MarkerState(marker);
    if (&target == &rs && p == 212) {
      // The speed list: a choice the user made stays unless the device insists.
      const bool keep = state >= 0 && marker != "z" && c->choice >= 0;
      if (!keep) {
        // An out-of-range index falls back to item 0, or to no choice when the list is empty.
        // ListChosen then copies the speed's value into edit 12.
        int index = StrToIntDef(valueText, 0);
        if (index < 0 || index >= static_cast<int>(c->items.size())) index = c->items.empty() ? -1 : 0;
        c->choice = index;
        rs.SetState(212, 1);
      }
      rs.ListChosen(212, c->choice, rs.NewSet(), RsSpeedTable());
    } else if (&target == &rs && p == 51 && c->cls == ControlClass::ComboBox) {
      // Combo 51 takes the index and shows that item's text. When 51 is not bound it is hidden
      // with -10.
      int index = StrToIntDef(valueText, 0);
      if (index < 0 || index >= static_cast<int>(c->items.size())) index = 0;
      c->choice = c->items.empty() ? -1 : index;
      if (c->choice >= 0) c->text = c->items[c->choice];
      rs.SetState(51, rs.IsBound(51) ? state : -10);
    } else {
      // A value is written only for a negative (disabled) marker or 'z', so editable fields keep
      // the user's value; their state still follows the marker.
      if (state < 0 || marker == "z") target.SetValueText(p, valueText);
      target.SetState(p, state);
    }
  }
  rs.ShowDeviceNotes(reference, device.section, "\r", currentType);
  // Re-applies the parity switch so the control tied to it by aux matches the box.
  if (Control* parity = rs.FindControl(218)) rs.SwitchClicked(218, parity->checked);
  return true;
}

void TBase_SE::ShowDeviceNotes(const IniFile& reference, const std::string& section,
                               std::string_view separator, uint16_t currentType) {
  std::map<int, std::string> lines;
  bool versionFound = false;
  int32_t versionCode = 0;
  std::string versionText;
  for (const std::string& key : reference.ReadSection(section)) {
    if (!key.empty() && key[0] == 'L') {
      if (key.size() == 1) {
        lines.emplace(0, reference.ReadString(section, key, ""));
        continue;
      }
      if (key.size() == 2 && key[1] >= '0' && key[1] <= '9') {
        lines.emplace(key[1] - '0', reference.ReadString(section, key, ""));
        continue;
      }
    }
    // The first key whose characters 2..4 are "Ver" holds a version note: four hex digits, then
    // text from the sixth character on. So "0120 text" gives code 0x120 and "text".
    if (!versionFound && key.size() >= 4 && key.compare(1, 3, "Ver") == 0) {
      versionFound = true;
      const std::string cp = Utf8ToCp1251(reference.ReadString(section, key, ""));
      if (!TryStrToInt("$" + cp.substr(0, std::min<size_t>(4, cp.size())), versionCode))
        versionCode = 0;
      versionText = cp.size() > 5 ? Cp1251ToUtf8(cp.substr(5)) : std::string();
    }
  }
  std::string joined;
  bool firstLine = true;
  for (const auto& [no, text] : lines) {
    if (!firstLine) joined += separator;
    joined += text;
    firstLine = false;
  }
  const bool line0 = lines.count(0) && !lines[0].empty();
  if (Control* l = FindControl(kTagNote0)) {
    l->caption = joined;
    l->visible = true;
    l->enabled = line0;
  }
  if (Control* l = FindControl(kTagNote1)) {
    l->visible = true;
    l->enabled = line0;
  }
  if (Control* l = FindControl(kTagVersionNote)) {
    l->caption = versionText;
    // Shown only for a code above zero that is at least the current type code.
    l->visible = versionCode > 0 && versionCode >= currentType;
  }
}

}  // namespace ctl
