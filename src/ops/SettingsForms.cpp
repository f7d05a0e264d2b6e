/*
 * Declares every settings group's controls, kind table and speed lists as constant tables, and
 * hands them out through accessor functions. Each FormDecl points at one ControlDecl array and one
 * KindEntry array, and kAllForms gathers the forms so that FormOfGroup and ParameterCaption can
 * search them. BuildForm copies a declaration into a fresh Control tree. A control's parent must
 * be declared before the control itself, because the parent is looked up only among the controls
 * added so far.
 */
#include "ops/SettingsForms.h"

#include <array>

namespace ctl {

namespace {

using C = ControlClass;

// ---- items ------------------------------------------------------------------------------

constexpr const char* kBusItems[] = {"CAN-BUS ", "RS-232/485 "};
constexpr const char* kStopBitItems[] = {"1", "2"};
constexpr const char* kParityItems[] = {"четности", "нечетности "};
constexpr const char* kWordSizeItems[] = {"7", "8"};
constexpr const char* kProtocolItems[] = {"UDP", "TCP"};
// The padded texts are what the companion list shows. The item at position i is paired with
// position i of kCanSpeedNew and kCanSpeedOld, so all three arrays must keep the same length (5)
// and order.
constexpr const char* kCanSpeedItems[] = {"300", "150", "100", "  50", "  20"};
constexpr const char* kRsSpeedItems[] = {"   2 400", "   4 800", "   9 600",
                                         "  19 200", "  57 600", "115 200"};

// The new-set values equal the shown numbers; the old set stores a separate code at the same
// position. For example, item 2, "100", stores 100 in the new set and 0x45E0 in the old one.
constexpr uint16_t kCanSpeedNew[] = {300, 150, 100, 50, 20};
constexpr uint16_t kCanSpeedOld[] = {0x41E0, 0x43E0, 0x45E0, 0x4BE0, 0x5DE0};
// 115 200 does not fit two bytes: the controller takes its low 16 bits.
constexpr uint16_t kRsSpeedNew[] = {2400, 4800, 9600, 19200, 57600, 49664};
// This is paired by index with kRsSpeedItems and kRsSpeedNew (six entries each). For example, "
// 19 200" at index 3 stores 19200 in the new set and 0xFD80 in the old one. The last new value is
// 115200 − 65536 = 49664.
constexpr uint16_t kRsSpeedOld[] = {0xF400, 0xFA00, 0xFD00, 0xFD80, 0xFF80, 0xFF84};

// The "\r" splits the hint into two lines. The same text serves the label and the edit of tag
// 127/27 in both the GPRS and the CSD form.
constexpr const char* kRestartHint =
    "Модуль связи будет перезапущен при отстутствии связи\rв указанном временном отрезке";

// ---- group 0: general settings ----------------------------------------------------------

constexpr ControlDecl kGeneral[] = {
    {.cls = C::Label, .id = "LabelNetNumber", .tag = 119, .caption = "Сетевой номер контроллера "},
    {.cls = C::Edit, .id = "EditNetNumber", .tag = 19},
    {.cls = C::Label, .id = "LabelPcNetNumber", .tag = 114, .caption = "Сетевой номер компьютера "},
    {.cls = C::Edit, .id = "EditPcNetNumber", .tag = 14},
    {.cls = C::RadioGroup, .id = "RadioGroupBus", .tag = 15,
     .caption = "Магистраль работы R-31 с модулями", .items = kBusItems},
    {.cls = C::CheckBox, .id = "CheckBoxLock", .tag = 220, .caption = kLockCaption},
    // The lock switch shows and hides this panel (tag 20) with the password in it.
    {.cls = C::Panel, .id = "PanelPassword", .tag = 20},
    {.cls = C::Label, .id = "LabelPassword", .tag = 112, .caption = "Пароль Наладчика",
     .parent = "PanelPassword"},
    {.cls = C::Edit, .id = "EditPassword", .tag = 12, .parent = "PanelPassword", .secret = true},
    {.cls = C::Label, .id = "LabelErrorGeneral", .tag = kTagStatic, .red = true},
};
// Each row is {parameter number, kind, aux} with kinds from ctl::kind. The lock switch row 220
// uses kSwitch (4) and takes 20, the tag of PanelPassword, as its aux. 12 is the password kind
// (21), 19, 14 and 20 use the net-number kind (17), and the bus radio group 15 uses kListOrNone
// (25).
constexpr KindEntry kGeneralKinds[] = {{220, 4, 20}, {12, 21, 0}, {19, 17, 0},
                                       {14, 17, 0},  {20, 17, 0}, {15, 25, 0}};

// ---- group 1: CAN-BUS device channel ----------------------------------------------------

constexpr ControlDecl kCan[] = {
    {.cls = C::Label, .id = "LabelCanNetNumber", .tag = 110,
     .caption = "Сетевой номер R-31 на шине CAN-BUS"},
    {.cls = C::Edit, .id = "EditCanNetNumber", .tag = 10},
    {.cls = C::Label, .id = "LabelCanSpeed", .tag = 111,
     .caption = "Скорость обмена по шине CAN-BUS (кбит/с)"},
    {.cls = C::Edit, .id = "EditCanSpeed", .tag = 11},
    {.cls = C::ComboBox, .id = "ComboBoxCanSpeed", .tag = 211, .items = kCanSpeedItems},
    {.cls = C::Label, .id = "LabelCanTimeout", .tag = 112,
     .caption = "Время ожидания ответа по CAN-BUS, мс"},
    {.cls = C::Edit, .id = "EditCanTimeout", .tag = 12},
    {.cls = C::Label, .id = "LabelCanPort", .tag = 157, .caption = "Номер порта CAN-BUS"},
    {.cls = C::SpinEdit, .id = "SpinEditCanPort", .tag = 57, .minValue = 1,
     .maxValue = 65534, .hex = true},
    {.cls = C::Label, .id = "LabelErrorCan", .tag = kTagStatic, .red = true},
};
// Speed 11 is kFromList (20), next to its companion combo 211. The port spin edit 57 is kPort10,
// and its declaration carries the hex flag. Rows need not follow the declared control order.
constexpr KindEntry kCanKinds[] = {{10, 17, 0}, {11, 20, 0}, {12, 19, 0}, {57, 10, 0}};

// ---- group 2: RS-232/485 device channel -------------------------------------------------

constexpr ControlDecl kRs[] = {
    {.cls = C::Label, .id = "LabelDevice", .tag = 117, .caption = "Тип подключаемого прибора"},
    {.cls = C::ComboBox, .id = "ComboBoxDevice", .tag = 17},
    {.cls = C::Button, .id = "ButtonDeviceDefaults", .tag = kTagStatic, .caption = "По умолчанию"},
    {.cls = C::Label, .id = "LabelRsNetNumber", .tag = 110, .caption = "Сетевой номер прибора"},
    {.cls = C::Edit, .id = "EditRsNetNumber", .tag = 10},
    {.cls = C::Label, .id = "LabelRsSpeed", .tag = 112, .caption = "Скорость обмена, бит/с"},
    {.cls = C::Edit, .id = "EditRsSpeed", .tag = 12},
    {.cls = C::ComboBox, .id = "ComboBoxRsSpeed", .tag = 212, .items = kRsSpeedItems},
    {.cls = C::RadioGroup, .id = "RadioGroupStopBits", .tag = 13,
     .caption = "Количество стоповых бит", .items = kStopBitItems},
    {.cls = C::Label, .id = "LabelWordSize", .tag = 151, .caption = "Количество бит данных"},
    {.cls = C::ComboBox, .id = "ComboBoxWordSize", .tag = 51, .items = kWordSizeItems,
     .editable = true},
    {.cls = C::CheckBox, .id = "CheckBoxParity", .tag = 218, .caption = kParitySwitchCaption},
    {.cls = C::RadioGroup, .id = "RadioGroupParity", .tag = 18, .caption = "Дополнение до",
     .items = kParityItems},
    {.cls = C::Label, .id = "LabelRsAnswerTime", .tag = 114,
     .caption = "Время ожидания начала ответа (по RS), мс"},
    {.cls = C::Edit, .id = "EditRsAnswerTime", .tag = 14},
    {.cls = C::Label, .id = "LabelRsByteTime", .tag = 115,
     .caption = "Время ожидания между символами (по RS), мс"},
    {.cls = C::Edit, .id = "EditRsByteTime", .tag = 15},
    {.cls = C::Label, .id = "LabelDeviceNote", .tag = kTagNote0},
    {.cls = C::Label, .id = "LabelDeviceNoteMark", .tag = kTagNote1, .caption = "Примечание:"},
    {.cls = C::Label, .id = "LabelVersionNote", .tag = kTagVersionNote},
    {.cls = C::Label, .id = "LabelErrorRs", .tag = kTagStatic, .red = true},
};
// The parity switch 218 takes 18, the parity radio group, as its aux, in the same way the general
// group's lock switch names its panel. Speed 12 is picked from the companion list 212, and word
// size 51 is a free combo (kFreeCombo31), matching its editable ComboBox.
constexpr KindEntry kRsKinds[] = {{13, 5, 1},  {218, 4, 18}, {10, 17, 0},
                                  {12, 20, 0}, {14, 19, 0},  {15, 19, 0},
                                  {31, 24, 231}, {30, 22, 0}, {51, 31, 0}};

// ---- group 3: alarm recipient -----------------------------------------------------------

constexpr ControlDecl kAlarm[] = {
    {.cls = C::Label, .id = "LabelAlarmPhone", .tag = 113,
     .caption = "Номер телефона получателя (+7..)"},
    {.cls = C::Edit, .id = "EditAlarmPhone", .tag = 13},
    {.cls = C::Label, .id = "LabelAlarmIp", .tag = 116, .caption = "IP-адрес получателя"},
    {.cls = C::IpEdit, .id = "IpEditAlarm", .tag = 16},
    {.cls = C::Label, .id = "LabelAlarmPort", .tag = 118, .caption = "Порт получателя"},
    {.cls = C::SpinEdit, .id = "SpinEditAlarmPort", .tag = 18, .minValue = 1,
     .maxValue = 65534, .initialValue = 51960, .hex = true},
    {.cls = C::Label, .id = "LabelAlarmPeriod", .tag = 115,
     .caption = "Период  отправки  аварийных сообщений, c"},
    {.cls = C::Edit, .id = "EditAlarmPeriod", .tag = 15},
    {.cls = C::Label, .id = "LabelErrorAlarm", .tag = kTagStatic, .red = true},
};
// The phone is kind 14 (kPhone), the period is kPositive, the IP edit 16 is dotted (kind 2) with
// aux −1, and the port spin edit 18 is kPort (3).
constexpr KindEntry kAlarmKinds[] = {{13, 14, 0}, {15, 19, 0}, {16, 2, -1}, {18, 3, 0}};

// ---- group 4: GPRS -------------------------------------------------------------------

constexpr ControlDecl kGprs[] = {
    {.cls = C::Label, .id = "LabelGprsHeading", .tag = kTagStatic,
     .caption = "Работа модема в режиме GPRS"},
    {.cls = C::Label, .id = "LabelApn", .tag = 110, .caption = "APN - имя точки входа в Интернет"},
    {.cls = C::Edit, .id = "EditApn", .tag = 10},
    {.cls = C::Label, .id = "LabelLogin", .tag = 111, .caption = "Login - имя пользователя"},
    {.cls = C::Edit, .id = "EditLogin", .tag = 11},
    {.cls = C::Label, .id = "LabelGprsPassword", .tag = 112, .caption = "Password  - пароль входа"},
    {.cls = C::Edit, .id = "EditGprsPassword", .tag = 12, .secret = true},
    {.cls = C::Label, .id = "LabelGprsPin", .tag = 113, .caption = "PIN-код  "},
    {.cls = C::Edit, .id = "EditGprsPin", .tag = 13, .digitsOnly = true},
    {.cls = C::Label, .id = "LabelGprsPort", .tag = 114, .caption = "Порт приема данных в контроллере"},
    {.cls = C::SpinEdit, .id = "SpinEditGprsPort", .tag = 14, .minValue = 1, .maxValue = 65534,
     .initialValue = 51960, .hex = true},
    {.cls = C::Label, .id = "LabelGprsSilence", .tag = 119,
     .caption = "Допустимое время отсутствия связи по GPRS, мин"},
    {.cls = C::Edit, .id = "EditGprsSilence", .tag = 19},
    {.cls = C::RadioGroup, .id = "RadioGroupProtocol", .tag = 25, .caption = "Протокол IP",
     .items = kProtocolItems},
    {.cls = C::Label, .id = "LabelTcpTimeout", .tag = 122, .caption = "Таймаут сессии TCP, с"},
    {.cls = C::Edit, .id = "EditTcpTimeout", .tag = 22},
    {.cls = C::Label, .id = "LabelGprsAnswer", .tag = 126, .caption = "Таймаут ответа, с"},
    {.cls = C::Edit, .id = "EditGprsAnswer", .tag = 26},
    {.cls = C::Label, .id = "LabelGprsRestart", .tag = 127, .caption = "Таймаут рестарта, с",
     .hint = kRestartHint},
    {.cls = C::Edit, .id = "EditGprsRestart", .tag = 27, .hint = kRestartHint},
    // Task counts the editors report; never shown.
    {.cls = C::Edit, .id = "EditGprsSmsCount", .tag = 20, .visible = false},
    {.cls = C::Edit, .id = "EditGprsAuthCount", .tag = 21, .visible = false},
    {.cls = C::Edit, .id = "EditGprsAlarmCount", .tag = 23, .visible = false},
    {.cls = C::Label, .id = "LabelErrorGprs", .tag = kTagStatic, .red = true},
};
// Login, password and PIN are kOptional (15); the silence time and the three timeouts are
// kPositive (19).
constexpr KindEntry kGprsKinds[] = {{11, 15, 0}, {12, 15, 0}, {13, 15, 0}, {19, 19, 0},
                                    {22, 19, 0}, {26, 19, 0}, {27, 19, 0}};

// ---- group 5: CSD --------------------------------------------------------------------

constexpr ControlDecl kCsd[] = {
    {.cls = C::Label, .id = "LabelCsdHeading", .tag = kTagStatic,
     .caption = "Работа модема в режиме CSD"},
    {.cls = C::Label, .id = "LabelCsdExit", .tag = 110,
     .caption = "Выход из режима CSD при отсутствии обмена, с"},
    {.cls = C::Edit, .id = "EditCsdExit", .tag = 10},
    {.cls = C::Label, .id = "LabelCsdPin", .tag = 114, .caption = "PIN-код "},
    {.cls = C::Edit, .id = "EditCsdPin", .tag = 14},
    // 19 (older settings set, minutes) and 27 (new set, seconds) share one place.
    {.cls = C::Label, .id = "LabelCsdSilenceMin", .tag = 119,
     .caption = "Допустимое время отсутствия связи по CSD, мин"},
    {.cls = C::Edit, .id = "EditCsdSilenceMin", .tag = 19},
    {.cls = C::Label, .id = "LabelCsdSilenceSec", .tag = 127,
     .caption = "Допустимое время отсутствия связи по CSD, с", .hint = kRestartHint},
    {.cls = C::Edit, .id = "EditCsdSilenceSec", .tag = 27, .hint = kRestartHint},
    {.cls = C::Label, .id = "LabelCsdAnswer", .tag = 126, .caption = "Таймаут ответа, с"},
    {.cls = C::Edit, .id = "EditCsdAnswer", .tag = 26},
    {.cls = C::Edit, .id = "EditCsdSmsCount", .tag = 20, .visible = false},
    {.cls = C::Edit, .id = "EditCsdAlarmCount", .tag = 23, .visible = false},
    {.cls = C::Label, .id = "LabelErrorCsd", .tag = kTagStatic, .red = true},
};
// Both silence parameters, 19 (minutes) and 27 (seconds), are kPositive, next to the exit time 10
// and the answer time 26; the PIN 14 is kOptional.
constexpr KindEntry kCsdKinds[] = {{10, 19, 0}, {19, 19, 0}, {14, 15, 0}, {26, 19, 0}, {27, 19, 0}};

// ---- the IP filter frame ------------------------------------------------------------

constexpr ControlDecl kIpFilter[] = {
    {.cls = C::CheckBox, .id = "CheckBoxIpFilter", .tag = 10, .caption = "Ограничение доступа"},
    {.cls = C::Label, .id = "LabelIpList", .tag = kTagStatic, .caption = "Разрешенные IP-адреса"},
    {.cls = C::IpEdit, .id = "IpEditFilter1", .tag = 1},
    {.cls = C::IpEdit, .id = "IpEditFilter2", .tag = 2},
    {.cls = C::IpEdit, .id = "IpEditFilter3", .tag = 3},
    {.cls = C::IpEdit, .id = "IpEditFilter4", .tag = 4},
    {.cls = C::IpEdit, .id = "IpEditFilter5", .tag = 5},
    {.cls = C::Label, .id = "LabelIpFilterMessage", .tag = kTagStatic},
};

// The initializer is positional and must follow FormDecl's member order: id, group, cls, caption,
// title, hexOptionTag, errorLabelId, controls, kinds. The general form is a plain panel, so its
// caption and title are empty.
const FormDecl kGeneralForm{"PanelGeneral", 0, C::Panel, "", "", 0, "LabelErrorGeneral",
                            kGeneral, kGeneralKinds};
const FormDecl kCanForm{"GroupBoxCan", 1, C::GroupBox, "Настройка канала CAN-BUS",
                        "Настройка канала CAN-BUS", 0, "LabelErrorCan", kCan, kCanKinds};
const FormDecl kRsForm{"GroupBoxRs", 2, C::GroupBox, "Настройка канала RS-232/485",
                       "Настройка канала RS", 0, "LabelErrorRs", kRs, kRsKinds};
const FormDecl kAlarmForm{"GroupBoxAlarmRecipient", 3, C::GroupBox,
                          "Получение аварийных сообщений на дисп.компьютере",
                          "Получение аварийных сообщений на дисп.компьютере", 0,
                          "LabelErrorAlarm", kAlarm, kAlarmKinds};
const FormDecl kGprsForm{"PanelGprs", 4, C::Panel, "", "Работа модема в режиме GPRS", 0,
                         "LabelErrorGprs", kGprs, kGprsKinds};
const FormDecl kCsdForm{"PanelCsd", 5, C::Panel, "", "Работа модема в режиме CSD", -1,
                        "LabelErrorCsd", kCsd, kCsdKinds};
// Group −1 keeps this frame out of FormOfGroup and ParameterCaption. Its kind table is empty, and
// its message label takes the error label's place.
const FormDecl kIpFilterForm{kIpFilterFrameId, -1, C::GroupBox, "Дополнительные функции", "", 0,
                             "LabelIpFilterMessage", kIpFilter, {}};

// AllForms returns this array, and the header promises exactly this order, so a new form has to be
// placed here with that promise in mind.
constexpr const FormDecl* kAllForms[] = {&kGeneralForm, &kCanForm,  &kRsForm,      &kAlarmForm,
                                         &kGprsForm,    &kCsdForm, &kIpFilterForm};

// A SpeedTable only pairs spans by position. It holds 5 entries for CAN and 6 for RS; a length
// mismatch between items and values would pair a list item with the wrong value.
const SpeedTable kCanSpeeds{kCanSpeedItems, kCanSpeedNew, kCanSpeedOld};
const SpeedTable kRsSpeeds{kRsSpeedItems, kRsSpeedNew, kRsSpeedOld};

}  // namespace

const FormDecl& GeneralForm() { return kGeneralForm; }
const FormDecl& CanChannelForm() { return kCanForm; }
const FormDecl& RsChannelForm() { return kRsForm; }
const FormDecl& AlarmRecipientForm() { return kAlarmForm; }
const FormDecl& GprsForm() { return kGprsForm; }
const FormDecl& CsdForm() { return kCsdForm; }
const FormDecl& IpFilterForm() { return kIpFilterForm; }
std::span<const FormDecl* const> AllForms() { return kAllForms; }

// This is a linear scan over all seven forms, and the first form whose group matches wins. The
// group >= 0 test makes −1 return nullptr even though the IP filter form carries −1. For example,
// FormOfGroup(2) returns kRsForm, while FormOfGroup(−1) and FormOfGroup(6) return nullptr.
const FormDecl* FormOfGroup(int group) {
  for (const FormDecl* f : kAllForms)
    if (f->group == group && group >= 0) return f;
  return nullptr;
}

std::span<const KindEntry> GeneralKinds() { return kGeneralKinds; }
std::span<const KindEntry> CanKinds() { return kCanKinds; }
std::span<const KindEntry> RsKinds() { return kRsKinds; }
std::span<const KindEntry> AlarmRecipientKinds() { return kAlarmKinds; }
std::span<const KindEntry> GprsKinds() { return kGprsKinds; }
std::span<const KindEntry> CsdKinds() { return kCsdKinds; }

const SpeedTable& CanSpeedTable() { return kCanSpeeds; }
const SpeedTable& RsSpeedTable() { return kRsSpeeds; }

// The caption label 100 + n is tried first, and only for n from 0 to 99. Otherwise any control
// whose tag equals n supplies its own caption. For example, group 2 with n = 13 has no label 113,
// so the result is the stop-bit radio group's caption. Group 0 with n = 220 skips the label search
// and returns kLockCaption. A hidden edit such as group 4's tag 20 yields its default empty
// caption.
std::string ParameterCaption(int group, int number) {
  const FormDecl* form = FormOfGroup(group);
  if (!form) return {};
  if (number >= 0 && number < 100)
    for (const ControlDecl& d : form->controls)
      if (d.tag == number + 100 && d.cls == ControlClass::Label) return d.caption;
  for (const ControlDecl& d : form->controls)
    if (d.tag == number) return d.caption;
  return {};
}

// The root takes the form's class, id and caption, with tag kTagNested; the title, kinds and error
// label id stay in the FormDecl for the binder to use. Every declared control is copied field by
// field, in declared order.
std::unique_ptr<Control> BuildForm(const FormDecl& form) {
  auto root = std::make_unique<Control>();
  root->cls = form.cls;
  root->id = form.id;
  root->tag = kTagNested;
  root->caption = form.caption;
  for (const ControlDecl& d : form.controls) {
    auto c = std::make_unique<Control>();
    c->cls = d.cls;
    c->id = d.id;
    c->tag = d.tag;
    c->caption = d.caption;
    c->items.assign(d.items.begin(), d.items.end());
    c->initialText = d.initialText;
    // The edit text and the spin value start from the declared initial values, so a new tree shows
    // the defaults. For example, the alarm and GPRS port spin edits start at 51960, which lies
    // within their range of 1 to 65534.
    c->text = d.initialText;
    c->maxLength = d.maxLength;
    c->minValue = d.minValue;
    c->maxValue = d.maxValue;
    c->initialValue = d.initialValue;
    c->value = d.initialValue;
    c->hexDisplay = d.hex;
    c->editable = d.editable;
    c->digitsOnly = d.digitsOnly;
    c->secret = d.secret;
    c->hint = d.hint;
    c->width = d.width;
    c->visible = d.visible;
    c->red = d.red;
    Control* parent = root.get();
    // Only controls that are already in the tree can be found here. When FindById finds no
    // control, for instance because the parent is declared later or its name does not match, the
    // control is attached to the root instead.
    if (d.parent) {
      if (Control* p = FindById(*root, d.parent)) parent = p;
    }
    parent->Add(std::move(c));
  }
  return root;
}

}  // namespace ctl
