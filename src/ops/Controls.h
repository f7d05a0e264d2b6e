// A small tree of abstract controls: what the settings binder reads and changes instead of
// widgets. The window builds its widgets from the same declarations (SettingsForms.h) and
// keeps them in step with this tree; the command-line front and the tests drive the tree
// directly.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ctl {

enum class ControlClass {
  Edit,         // one-line text field
  LabeledEdit,  // text field with its own caption
  SpinEdit,     // integer with up/down, shown in decimal or hexadecimal
  IpEdit,       // IP address field (dotted)
  ComboBox,     // drop-down list; editable ones take typed text
  RadioGroup,   // captioned group of exclusive choices
  CheckBox,
  Label,
  Panel,
  GroupBox,  // captioned frame
  Button,
};

const char* ControlClassName(ControlClass cls);

struct Control {
  ControlClass cls = ControlClass::Label;
  std::string id;  // objectName in the window, unique within its form
  int tag = 0;     // design-time tag: the parameter number it edits, or a role
  std::string caption;  // label text, frame or radio-group caption, check-box or
                        // labelled-edit caption
  std::string text;     // edits and editable combo boxes
  std::string initialText;  // what an edit shows after a reset
  std::vector<std::string> items;
  std::vector<int32_t> itemData;  // stored value of each item (speed lists)
  int choice = -1;                // item index; −1 none
  bool checked = false;
  bool enabled = true;
  bool visible = true;
  bool readOnly = false;
  bool editable = false;   // combo box that takes typed text
  bool digitsOnly = false;  // the form's own key rule: digits and Backspace only
  bool secret = false;      // a password: never shown in the clear
  int maxLength = 0;        // 0: no limit
  // Spin edits.
  int32_t value = 0;
  int32_t minValue = 0;
  int32_t maxValue = 0;
  int32_t initialValue = 0;
  bool hexDisplay = false;
  // Labels: the error label shows red.
  bool red = false;
  std::string hint;
  int width = 0;  // suggested width in pixels for the window; 0 = its default

  Control* parent = nullptr;
  std::vector<std::unique_ptr<Control>> children;

  // Set on the root by Focus(): the control that should take the keyboard focus.
  std::string focusRequest;
  int focusRequests = 0;

  bool IsContainer() const { return cls == ControlClass::Panel || cls == ControlClass::GroupBox; }
  Control& Add(std::unique_ptr<Control> child);
  Control* Root();
  // The spin edit's value as shown ("$" never shown; hexadecimal upper case).
  std::string SpinText() const;
};

// First control with the tag below `container`, depth first in child order: each child is
// tested, and a panel or group box that does not match is searched completely before its
// next sibling. The container itself is not tested.
Control* FindByTag(Control& container, int tag);
// First control with the objectName below (or equal to) the container.
Control* FindById(Control& container, std::string_view id);
// Every control below the container, depth first in child order.
void ForEachControl(Control& container, const std::function<void(Control&)>& fn);

}  // namespace ctl
