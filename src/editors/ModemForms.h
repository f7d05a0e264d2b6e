// TANGPRS and TANCSD: the GPRS and CSD settings forms the window embeds in the modem panel
// of the channels page. Their fields are the declared forms of groups 4 and 5, mirrored by
// the window's FormView; these are the forms' own rules on top of the binder.
#pragma once

#include <string>

#include "ops/GprsForms.h"

namespace ctl {
class TBase_SE;
}
namespace ctl::shell {
class FormView;
}

namespace ctl::editors {

// Prepares a freshly filled form of group 4 or 5: the protocol choice of the GPRS form
// (enabled only when the type has parameter 25, else "UDP") and the protocol rule.
void PrepareModemForm(int group, Control& root, TBase_SE& binder, shell::FormView& view);
// A control of the form changed (the binder was told already): the protocol rule.
void ModemFormEdited(int group, Control& root, TBase_SE& binder, shell::FormView& view,
                     const Control& changed);
// The form's heading, the title of its closing check.
const char* ModemFormHeading(int group);
// Closing the form: unsaved edits are checked in closing mode; true when it may close.
bool ModemFormMayClose(int group, TBase_SE& binder, Host& host);

}  // namespace ctl::editors
