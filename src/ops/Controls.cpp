/*
 * Builds and searches the control tree: Add links a child to its owner, Root climbs those links,
 * and the free functions walk children depth first in insertion order, so the first match in that
 * order wins.
 */
#include "ops/Controls.h"

#include "platform/Text.h"

namespace ctl {

const char* ControlClassName(ControlClass cls) {
  switch (cls) {
    case ControlClass::Edit: return "Edit";
    case ControlClass::LabeledEdit: return "LabeledEdit";
    case ControlClass::SpinEdit: return "SpinEdit";
    case ControlClass::IpEdit: return "IpEdit";
    case ControlClass::ComboBox: return "ComboBox";
    case ControlClass::RadioGroup: return "RadioGroup";
    case ControlClass::CheckBox: return "CheckBox";
    case ControlClass::Label: return "Label";
    case ControlClass::Panel: return "Panel";
    case ControlClass::GroupBox: return "GroupBox";
    case ControlClass::Button: return "Button";
  }
  // Reached only for a value outside the listed enumerators.
  return "?";
}

Control& Control::Add(std::unique_ptr<Control> child) {
  child->parent = this;
  children.push_back(std::move(child));
  // The reference points into the child the tree now owns, so it stays valid while that child
  // stays in the tree.
  return *children.back();
}

Control* Control::Root() {
  Control* c = this;
  while (c->parent) c = c->parent;
  return c;
}

std::string Control::SpinText() const {
  return hexDisplay ? IntToHex(value, 1) : std::to_string(value);
}

Control* FindByTag(Control& container, int tag) {
  for (auto& child : container.children) {
    if (child->tag == tag) return child.get();
    // Only panels and group boxes are searched below; children of any other class are never
    // visited.
    if (child->IsContainer()) {
      if (Control* c = FindByTag(*child, tag)) return c;
    }
  }
  return nullptr;
}

Control* FindById(Control& container, std::string_view id) {
  // Unlike FindByTag, the container itself can match, and every child is descended whatever its
  // class.
  if (container.id == id) return &container;
  for (auto& child : container.children) {
    if (Control* c = FindById(*child, id)) return c;
  }
  return nullptr;
}

void ForEachControl(Control& container, const std::function<void(Control&)>& fn) {
  for (auto& child : container.children) {
    fn(*child);
    ForEachControl(*child, fn);
  }
}

}  // namespace ctl
