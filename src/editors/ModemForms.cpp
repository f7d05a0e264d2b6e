/*
 * Applies the GPRS and CSD modem forms' own rules on top of the binder. Only the GPRS group has a
 * rule (its protocol choice); the other group's calls end with just a view Sync, and each function
 * that touches the form ends by resyncing the FormView.
 */
#include "editors/ModemForms.h"

#include "ops/SettingsBinder.h"
#include "ops/TaskGroupEdit.h"
#include "shell/FormView.h"

namespace ctl::editors {

void PrepareModemForm(int group, Control& root, TBase_SE& binder, shell::FormView& view) {
  // The protocol choice is enabled depending on whether the binder has kParamProtocol bound.
  if (group == kGroupGprs) PrepareGprsForm(root, binder, binder.IsBound(kParamProtocol));
  view.Sync();
}

void ModemFormEdited(int group, Control& root, TBase_SE& binder, shell::FormView& view,
                     const Control& changed) {
  // Only a change to the protocol control of the GPRS form triggers the rule; every other change
  // returns untouched.
  if (group != kGroupGprs || changed.tag != kParamProtocol) return;
  GprsProtocolRule(root, binder);
  // The rule may rewrite other controls, so the binder is marked changed after it runs.
  binder.MarkChanged();
  view.Sync();
}

const char* ModemFormHeading(int group) {
  return group == kGroupGprs ? kGprsHeading : kCsdHeading;
}

bool ModemFormMayClose(int group, TBase_SE& binder, Host& host) {
  return ctl::ModemFormMayClose(binder, host, ModemFormHeading(group));
}

}  // namespace ctl::editors
