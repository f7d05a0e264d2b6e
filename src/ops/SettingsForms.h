// Each settings group's controls declared once, as data: class, objectName, tag, caption,
// items, limits and the group's table of editing kinds. BuildForm() makes the abstract
// control tree the binder works on; the window builds its widgets from the same
// declarations, so the two never drift apart.
//
// Tags follow the binder's rules: n edits parameter n, 100 + n is its caption label,
// 200 + n its companion list, −1 static text, −3 a nested container, −100/−101 the device
// note labels, −102 the version note.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "ops/Controls.h"

namespace ctl {

// Tags with a role.
constexpr int kTagStatic = -1;
constexpr int kTagNested = -3;
constexpr int kTagNote0 = -100;
constexpr int kTagNote1 = -101;
constexpr int kTagVersionNote = -102;

struct ControlDecl {
  ControlClass cls = ControlClass::Label;
  const char* id = "";
  int tag = kTagStatic;
  const char* caption = "";
  const char* parent = nullptr;  // objectName of the enclosing panel; none: the container
  std::span<const char* const> items{};
  const char* initialText = "";
  int maxLength = 0;
  int32_t minValue = 0;
  int32_t maxValue = 0;
  int32_t initialValue = 0;
  bool hex = false;
  bool editable = false;
  bool digitsOnly = false;
  bool secret = false;  // a password field: its characters are masked
  const char* hint = "";
  int width = 0;
  bool visible = true;
  bool red = false;
};

// One row of a group's kind table: parameter number, editing kind, auxiliary number.
struct KindEntry {
  int number;
  int kind;
  int aux;
};

struct FormDecl {
  const char* id;       // objectName of the container
  int group;            // settings group, −1 for a frame without a group
  ControlClass cls;     // Panel or GroupBox
  const char* caption;  // frame caption (group boxes)
  const char* title;    // title of the binder's questions
  int hexOptionTag;     // check box reset to the port display option; 0 none
  const char* errorLabelId;  // objectName of the red error label, or nullptr
  std::span<const ControlDecl> controls;
  std::span<const KindEntry> kinds;
};

// The settings forms.
const FormDecl& GeneralForm();         // group 0, channels page, top part
const FormDecl& CanChannelForm();      // group 1, "Настройка канала CAN-BUS"
const FormDecl& RsChannelForm();       // group 2, "Настройка канала RS-232/485"
const FormDecl& AlarmRecipientForm();  // group 3
const FormDecl& GprsForm();            // group 4, the GPRS dialog's field panel
const FormDecl& CsdForm();             // group 5, the CSD dialog's field panel
const FormDecl& IpFilterForm();        // "GroupBoxIPs", the IP filter frame
// Every form above, in that order.
std::span<const FormDecl* const> AllForms();
// The form of a settings group (0 to 5), or nullptr.
const FormDecl* FormOfGroup(int group);

// The caption of a settings parameter as its form shows it: the caption label (tag
// 100 + n), else the control's own caption (radio group, check box); empty when the group's
// form has no such parameter.
std::string ParameterCaption(int group, int number);

// Builds the abstract tree of a form: the container with its controls in declared order.
std::unique_ptr<Control> BuildForm(const FormDecl& form);

// ---- speed lists ----------------------------------------------------------------------

// A companion speed list: its items and the two-byte stored value of each item, one table
// for the new settings set (shown in decimal) and one for the older set (shown as four
// hexadecimal digits, high byte first).
struct SpeedTable {
  std::span<const char* const> items;
  std::span<const uint16_t> newValues;
  std::span<const uint16_t> oldValues;
};
const SpeedTable& CanSpeedTable();
const SpeedTable& RsSpeedTable();

// Kind tables of the groups (also reachable through the forms).
std::span<const KindEntry> GeneralKinds();
std::span<const KindEntry> CanKinds();
std::span<const KindEntry> RsKinds();
std::span<const KindEntry> AlarmRecipientKinds();
std::span<const KindEntry> GprsKinds();
std::span<const KindEntry> CsdKinds();

// Captions the logic refers to.
inline constexpr const char* kLockCaption = "Заблокировать изменение настроек";
inline constexpr const char* kParitySwitchCaption = "Использовать бит контроля четности";
inline constexpr const char* kIpFilterFrameId = "GroupBoxIPs";

}  // namespace ctl
