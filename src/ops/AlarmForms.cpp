/*
 * Declares the control tables of the alarm task form, the SMS task form and the signals dialog,
 * and binds their edit fields to parameter descriptions. TaskFieldsBinder wraps a binder over one
 * built form. Load merges the group's descriptions with fallback field types and fills the fields;
 * Check validates the typed texts and gathers the stored bytes into AlarmValues. AlarmEditSession
 * owns the form and the binder and drives an AlarmTaskEditor: selecting a task and slot loads the
 * fields, Edited marks them pending, and CheckAndSave adds or stores the values, then reselects.
 * Adding, clearing and deleting first call Settle, so pending edits are stored or refused before
 * the task list changes.
 */
#include "ops/AlarmForms.h"

#include "ops/AlarmSignals.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "platform/Text.h"

namespace ctl {

namespace {

using C = ControlClass;
using namespace alarmform;

// Field captions get two blanks appended, as the editor has always shown them.
constexpr const char* kCapNet2 = "Сетевой номер Orvel по CAN-BUS  ";
constexpr const char* kCapParam2 = "Номер параметра Orvel  ";
constexpr const char* kCapDelay2 = "Время задержки аварии, с  ";
constexpr const char* kCapPhone2 = "Номер телефона (+7...)  ";
constexpr const char* kCapText2 = "Текст сообщения об аварии   ";

// Each edit's label has a tag 100 above the edit's own tag (110 for 10). Check relies on that
// offset to name the field in its length error. Controls that hold no value use kTagStatic.
constexpr ControlDecl kAlarmFields[] = {
    {.cls = C::Label, .id = kTitle, .tag = kTagStatic},
    {.cls = C::Label, .id = "LabelTaskNet", .tag = 110, .caption = kCapNet2},
    {.cls = C::Edit, .id = "EditTaskNet", .tag = 10, .maxLength = 3},
    {.cls = C::Label, .id = "LabelTaskParam", .tag = 111, .caption = kCapParam2},
    {.cls = C::Edit, .id = "EditTaskParam", .tag = 11, .maxLength = 4},
    {.cls = C::Label, .id = "LabelTaskDelay", .tag = 112, .caption = kCapDelay2},
    {.cls = C::Edit, .id = "EditTaskDelay", .tag = 12, .maxLength = 3},
    {.cls = C::Label, .id = kError, .tag = kTagStatic, .red = true},
    {.cls = C::Label, .id = kMode, .tag = kTagStatic},
    {.cls = C::Button, .id = kSave, .tag = kTagStatic, .caption = kCapSave},
    {.cls = C::Button, .id = kCancel, .tag = kTagStatic, .caption = kCapCancel},
    {.cls = C::Label, .id = "LabelTaskNotesCaption", .tag = kTagStatic, .caption = "Примечание:"},
    {.cls = C::Label, .id = kNotes, .tag = kTagStatic},
};

// Same fields as the alarm form, plus the phone (13) and message text (14) edits, whose lengths
// are capped by kPhoneChars and kSmsTextChars, and an add button.
constexpr ControlDecl kSmsFields[] = {
    {.cls = C::Label, .id = kTitle, .tag = kTagStatic},
    {.cls = C::Label, .id = "LabelTaskNet", .tag = 110, .caption = kCapNet2},
    {.cls = C::Edit, .id = "EditTaskNet", .tag = 10, .maxLength = 3},
    {.cls = C::Label, .id = "LabelTaskParam", .tag = 111, .caption = kCapParam2},
    {.cls = C::Edit, .id = "EditTaskParam", .tag = 11, .maxLength = 4},
    {.cls = C::Label, .id = "LabelTaskDelay", .tag = 112, .caption = kCapDelay2},
    {.cls = C::Edit, .id = "EditTaskDelay", .tag = 12, .maxLength = 3},
    {.cls = C::Label, .id = "LabelTaskPhone", .tag = 113, .caption = kCapPhone2},
    {.cls = C::Edit, .id = "EditTaskPhone", .tag = 13, .maxLength = kPhoneChars},
    {.cls = C::Label, .id = "LabelTaskText", .tag = 114, .caption = kCapText2},
    {.cls = C::Edit, .id = "EditTaskText", .tag = 14, .maxLength = kSmsTextChars},
    {.cls = C::Label, .id = kError, .tag = kTagStatic, .red = true},
    {.cls = C::Label, .id = kMode, .tag = kTagStatic},
    {.cls = C::Button, .id = kSave, .tag = kTagStatic, .caption = kCapSave},
    {.cls = C::Button, .id = kCancel, .tag = kTagStatic, .caption = kCapCancel},
    {.cls = C::Button, .id = kAdd, .tag = kTagStatic, .caption = kCapAdd},
    {.cls = C::Label, .id = "LabelTaskNotesCaption", .tag = kTagStatic, .caption = "Примечание:"},
    {.cls = C::Label, .id = kNotes, .tag = kTagStatic},
};

// The phone and text controls are children of the kDialogSmsFrame panel, which is tagged
// kTagNested; this form has no parameter field (11).
constexpr ControlDecl kDialogFields[] = {
    {.cls = C::Label, .id = "LabelSignalsNet", .tag = 110, .caption = kCapDialogNet},
    {.cls = C::Edit, .id = "EditSignalsNet", .tag = 10, .maxLength = 3},
    {.cls = C::Label, .id = "LabelSignalsDelay", .tag = 112, .caption = kCapDelay},
    {.cls = C::Edit, .id = "EditSignalsDelay", .tag = 12, .maxLength = 3},
    {.cls = C::Panel, .id = kDialogSmsFrame, .tag = kTagNested},
    {.cls = C::Label, .id = "LabelSignalsPhone", .tag = 113, .caption = kCapPhone,
     .parent = kDialogSmsFrame},
    {.cls = C::Edit, .id = "EditSignalsPhone", .tag = 13, .parent = kDialogSmsFrame,
     .maxLength = kPhoneChars},
    {.cls = C::Label, .id = "LabelSignalsText", .tag = 114, .caption = kCapDialogText,
     .parent = kDialogSmsFrame},
    {.cls = C::Edit, .id = "EditSignalsText", .tag = 14, .parent = kDialogSmsFrame,
     .maxLength = kSmsTextChars},
    {.cls = C::Label, .id = kDialogMessage, .tag = kTagStatic, .red = true},
};

// Each entry pairs a field number with the kind TaskEditorKind returns for it, and with the
// element count used when the description gives none.
constexpr KindEntry kTaskKinds[] = {{10, 17, 0}, {13, 13, -1}};
constexpr KindEntry kDialogKinds[] = {{10, 17, 0}, {12, 19, 0}, {13, 14, -1}, {14, 9, -1}};

const FormDecl kAlarmTaskForm{"PanelAlarmTaskFields", kGroupAvar32, C::Panel, "",
                              kAlarmEditorTitle, 0, kError, kAlarmFields, kTaskKinds};
const FormDecl kSmsTaskForm{"PanelSmsTaskFields", kGroupSms, C::Panel, "", kSmsEditorTitle, 0,
                            kError, kSmsFields, kTaskKinds};
const FormDecl kSignalsForm{"PanelSignalsFields", kGroupAvar32, C::Panel, "", "", 211,
                            kDialogMessage, kDialogFields, kDialogKinds};

// Only an edit control counts as a field, so a label or button that happens to carry the tag is
// never read or written as field text; otherwise nullptr.
Control* Field(Control& root, int tag) {
  Control* c = FindByTag(root, tag);
  return c && c->cls == C::Edit ? c : nullptr;
}

}  // namespace

const FormDecl& AlarmTaskForm() { return kAlarmTaskForm; }
const FormDecl& SmsTaskForm() { return kSmsTaskForm; }
const FormDecl& AlarmSignalsForm() { return kSignalsForm; }
std::span<const KindEntry> TaskEditorKinds() { return kTaskKinds; }
std::span<const KindEntry> SignalsDialogKinds() { return kDialogKinds; }

// The binder's per-entry rule. The last entry is always plain with its own element count. Any
// number up to 12 except 10 yields {-1, -1}, so 11 and 12 do unless they come last. A number in
// the table gets its kind and, when its element count is 0, the table's count: number 10 with
// count 0 gives the table's kind and 0. Any other number with a positive count is plain.
std::pair<int, int> TaskEditorKind(const std::vector<BinderEntry>& entries, size_t i) {
  const BinderEntry& e = entries[i];
  if (i + 1 == entries.size()) return {kind::kPlain, e.elementCount};
  if (e.number != 10 && e.number <= 12) return {-1, -1};
  for (const KindEntry& t : TaskEditorKinds())
    if (t.number == e.number) return {t.kind, e.elementCount > 0 ? e.elementCount : t.aux};
  if (e.elementCount > 0) return {kind::kPlain, e.elementCount};
  return {-1, -1};
}

// ---- the editors' binder ----------------------------------------------------------------

TaskFieldsBinder::TaskFieldsBinder(const EditContext& ctx, Control& root, const FormDecl& form)
    : ctx_(ctx), root_(root) {
  // The binder keeps a pointer to options_, so the netHex and portHex values that Load copies in
  // later reach it without being set again.
  binder_.SetOptions(&options_);
  binder_.CreateFor(&root_, form);
}

// The group's descriptions come from vocab->Second(). Count descriptions go into a separate list
// with the parameter negated and are appended after every value entry, including the fallbacks.
// Value entries numbered 10–14 take the field text instead of the description's text.
void TaskFieldsBinder::Load(int subKind, const AlarmFields& values) {
  subKind_ = subKind;
  const int group = SubKindGroup(subKind);
  options_.netHex = ctx_.netHex;
  options_.portHex = ctx_.portHex;
  binder_.group = group;
  binder_.SetNewSet(ctx_.newSet);
  const std::string* texts[] = {&values.net, &values.param, &values.delay, &values.phone,
                                &values.text};
  std::vector<BinderEntry> entries, counts;
  if (ctx_.vocab)
    for (const ParamDescription& d : ctx_.vocab->Second()) {
      if (d.group != group) continue;
      BinderEntry e;
      e.number = d.number;
      e.valueType = d.valueType;
      e.elementCount = d.elementCount;
      e.mode = d.mode;
      e.parameter = d.isCount ? -d.parameter : d.parameter;
      // Field texts are indexed by number minus 10, so number 12 takes values.delay.
      e.text = !d.isCount && d.number >= 10 && d.number <= 14 ? *texts[d.number - 10] : d.valueText;
      (d.isCount ? counts : entries).push_back(e);
    }
  // The fields the editor always has, as the sample algorithms type them, when the type's
  // descriptions lack one.
  struct Field {
    int number;
    uint8_t type;
    int elements;
  };
  // The network, parameter and delay fields hold one element per slot of the sub-kind; phone and
  // text hold their character capacities.
  const int slots = SlotCountOf(subKind);
  const Field fields[] = {{10, 0x11, slots},
                          {11, 0x12, slots},
                          {12, 0x51, slots},
                          {13, 0x89, kPhoneChars},
                          {14, 0x89, kSmsTextChars}};
  for (const Field& f : fields) {
    // The fallbacks are ordered by number, so break skips both 13 and 14 for any sub-kind other
    // than kSubSms.
    if (f.number > 12 && subKind != kSubSms) break;
    if (std::any_of(entries.begin(), entries.end(),
                    [&](const BinderEntry& e) { return e.number == f.number; }))
      continue;
    BinderEntry e;
    e.number = f.number;
    e.valueType = f.type;
    e.elementCount = f.elements;
    e.parameter = 0x10000 + f.number;  // no controller parameter: only tells the fields apart
    e.text = *texts[f.number - 10];
    entries.push_back(e);
  }
  entries.insert(entries.end(), counts.begin(), counts.end());
  // Filling shows and enables every static control; the panel's own ones (the buttons, the
  // notes) keep the state the editor gave them.
  std::vector<std::tuple<Control*, bool, bool>> own;
  ForEachControl(root_, [&](Control& c) {
    if (c.tag < 0) own.emplace_back(&c, c.visible, c.enabled);
  });
  binder_.FillByRule(std::move(entries), TaskEditorKind, false);
  for (auto& [c, visible, enabled] : own) {
    c->visible = visible;
    c->enabled = enabled;
  }
}

// Returns 0 when every check passes, 1 when the user declined to store, and -1 on error with
// *faulty set to the field number (the binder's own choice when its check fails). It checks the
// length first, then runs the binder's check and store, then, for alarms, the minimum delay.
int TaskFieldsBinder::Check(Host& host, int mode, const std::string& title, bool alarmRule,
                            AlarmValues* out, int* faulty) {
  if (faulty) *faulty = -1;
  auto fail = [&](int n, const std::string& text) {
    if (Control* label = binder_.ErrorLabel()) label->caption = text;
    binder_.Focus(n);
    if (faulty) *faulty = n;
    return -1;
  };
  // A text longer than the value's storage would lose its end.
  for (int n : binder_.BoundNumbers()) {
    Control* c = binder_.FindControl(n);
    // The length is measured in bytes after conversion to code page 1251, the encoding the value
    // is stored in. Ten Cyrillic letters are 20 bytes in UTF-8 but only 10 here, so they fit a
    // maxLength of 10.
    if (c && c->visible && c->cls == ControlClass::Edit && c->maxLength > 0 &&
        static_cast<int>(Utf8ToCp1251(Trim(c->text)).size()) > c->maxLength) {
      const Control* label = binder_.FindControl(100 + n);
      return fail(n, "Параметр \"" + (label ? label->caption : std::string()) + "\" " + kErrRange);
    }
  }
  std::map<int, std::pair<std::string, std::array<uint8_t, 4>>> checked;
  // Each stored value is mapped back to its field by controller parameter. The fallback fields
  // have parameter 0x10000 + number, so they are found as well. Only the first field with that
  // parameter receives the value.
  binder_.onStore = [&](int, int, const std::string& text, int, const std::array<uint8_t, 4>& bytes,
                        int32_t parameter) {
    for (int n : binder_.BoundNumbers())
      if (binder_.ControllerParameter(n) == parameter) {
        checked[n] = {text, bytes};
        break;
      }
  };
  binder_.SetChanged(true);
  ErrorQuestionState questions;
  bool declined = false;
  int bad = -1;
  const int r = binder_.CheckAndStore(host, mode, title, &declined, questions, &bad);
  // The hook captures this call's locals by reference, so it is cleared before they go out of
  // scope.
  binder_.onStore = nullptr;
  if (declined) return 1;
  if (r < 0) {
    // The binder has already shown the error, so only the faulty field number is passed on.
    if (faulty) *faulty = bad;
    return -1;
  }
  if (alarmRule) {
    // A text that is not a number counts as 1, which the rule then refuses.
    const Control* d = binder_.FindControl(12);
    const std::string t = d ? Trim(d->text) : std::string();
    int32_t v = 0;
    if (t.empty() || t.find_first_not_of("0123456789") != std::string::npos || !TryStrToInt(t, v))
      v = 1;
    if (v < kMinAlarmDelay) {
      binder_.SetChanged(true);
      return fail(12, kMsgDelayMin4);
    }
  }
  if (out) {
    AlarmValues v;
    if (auto it = checked.find(10); it != checked.end()) v.slot.net = it->second.second[0];
    // Two bytes, low byte first: 0x34, 0x12 give 0x1234.
    if (auto it = checked.find(11); it != checked.end())
      v.slot.param = it->second.second[0] | (it->second.second[1] << 8);
    if (auto it = checked.find(12); it != checked.end()) v.slot.delay = it->second.second[0];
    if (auto it = checked.find(13); it != checked.end()) v.phone = it->second.first;
    if (auto it = checked.find(14); it != checked.end()) {
      // The text's terminating zero belongs to the stored value, not to the text.
      v.text = it->second.first;
      while (!v.text.empty() && v.text.back() == '\0') v.text.pop_back();
    }
    *out = v;
  }
  return 0;
}

// The network field is rerendered in the new base, and its length is capped at 2 hex digits or 3
// decimal digits, enough for one byte (FF or 255).
void TaskFieldsBinder::SetNetHex(bool hex) {
  options_.netHex = hex;
  binder_.RerenderNetworkNumbers(&root_, 10);
  if (Control* net = binder_.FindControl(10)) net->maxLength = hex ? 2 : 3;
}

// Reads the raw texts of edits 10–14; a missing or non-edit control leaves that member empty.
// SetFields below is the mirror image.
AlarmFields FieldsOf(Control& root) {
  AlarmFields f;
  std::string* out[] = {&f.net, &f.param, &f.delay, &f.phone, &f.text};
  for (int n = 10; n <= 14; ++n)
    if (Control* c = Field(root, n)) *out[n - 10] = c->text;
  return f;
}

void SetFields(Control& root, const AlarmFields& f) {
  const std::string* in[] = {&f.net, &f.param, &f.delay, &f.phone, &f.text};
  for (int n = 10; n <= 14; ++n)
    if (Control* c = Field(root, n)) c->text = *in[n - 10];
}

// ---- the session ----------------------------------------------------------------------

AlarmEditSession::AlarmEditSession(EditContext& ctx, int editorGroup)
    : ctx_(ctx), editor_(ctx, editorGroup) {
  // The SMS group gets the SMS form; every other group gets the alarm form.
  const FormDecl& decl = editorGroup == kGroupSms ? SmsTaskForm() : AlarmTaskForm();
  form_ = BuildForm(decl);
  fields_ = std::make_unique<TaskFieldsBinder>(ctx_, *form_, decl);
  subKind_ = IsAlarm() ? kSubCollection : kSubSms;
  // Whether saving is allowed is decided once, when the session is built, from the editor's
  // AddingAllowed.
  saveEnabled_ = editor_.AddingAllowed();
  if (Control* b = FindById(*form_, kSave)) b->enabled = saveEnabled_;
}

// Alarm editors list one node per slot of each task. SMS editors list one node per task, always
// with slot 0, in the order of the grouped phone nodes.
std::vector<std::pair<int32_t, int>> AlarmEditSession::Nodes() const {
  std::vector<std::pair<int32_t, int>> out;
  if (IsAlarm()) {
    for (const AlarmTaskItem& t : editor_.Tasks())
      for (int s = 0; s < static_cast<int>(t.slots.size()); ++s) out.push_back({t.number, s});
  } else {
    for (const PhoneNode& p : PhoneNodes())
      for (int32_t n : p.tasks) out.push_back({n, 0});
  }
  return out;
}

// Tasks whose node text matches are grouped, in order of first appearance. For example, tasks 1
// (A), 2 (B) and 3 (A) give A: [1, 3] and B: [2].
std::vector<AlarmEditSession::PhoneNode> AlarmEditSession::PhoneNodes() const {
  std::vector<PhoneNode> out;
  for (const AlarmTaskItem& t : editor_.Tasks()) {
    const std::string text = editor_.TaskNodeText(t);
    auto it = std::find_if(out.begin(), out.end(), [&](const PhoneNode& p) { return p.text == text; });
    if (it == out.end()) {
      out.push_back({text, {}});
      it = out.end() - 1;
    }
    it->tasks.push_back(t.number);
  }
  return out;
}

std::string AlarmEditSession::Title() const {
  return editor_.Title(subKind_, slot_);
}

void AlarmEditSession::ShowMode() {
  if (Control* m = FindById(*form_, kMode)) m->caption = AlarmTaskEditor::ModeLine(adding_);
  if (Control* t = FindById(*form_, kTitle)) t->caption = Title();
  // Cancel is enabled only while edits are pending.
  if (Control* c = FindById(*form_, kCancel)) c->enabled = pending_;
}

void AlarmEditSession::SetError(const std::string& text, int faulty) {
  if (Control* e = FindById(*form_, kError)) e->caption = text;
  // Only field numbers (10 and above) request focus, so the default -1 focuses nothing. The
  // counter changes on every request, even one for the same id as before.
  if (faulty >= 10)
    if (Control* f = Field(*form_, faulty)) {
      form_->focusRequest = f->id;
      ++form_->focusRequests;
    }
}

void AlarmEditSession::Modified() {
  if (onModified) onModified();
}

// Pending edits are dropped without asking, so callers settle first. The node matching task and
// slot is chosen (for SMS, any slot of the task), and the last match wins. With no match, task -2
// picks the last node and any other value the first. With no nodes at all, a new task is started.
void AlarmEditSession::ShowTasks(int32_t task, int slot) {
  editor_.ShowTasks();
  pending_ = false;
  adding_ = true;
  const auto nodes = Nodes();
  int32_t selTask = -1;
  int selSlot = 0;
  for (const auto& [t, s] : nodes)
    if (t == task && (s == slot || !IsAlarm())) {
      selTask = t;
      selSlot = s;
    }
  if (selTask < 0 && !nodes.empty()) {
    const auto& n = task == -2 ? nodes.back() : nodes.front();
    selTask = n.first;
    selSlot = n.second;
  }
  SetError({});
  if (selTask < 0) {
    // Nothing to show: start a new task of the editor's first kind.
    task_ = -1;
    slot_ = 0;
    subKind_ = IsAlarm() ? kSubCollection : kSubSms;
    autoAdvance_ = true;
    LoadFields(-1);
    return;
  }
  adding_ = false;
  task_ = selTask;
  slot_ = selSlot;
  const AlarmTaskItem* t = editor_.Find(task_);
  subKind_ = t ? t->subKind : subKind_;
  LoadFields(task_);
}

bool AlarmEditSession::Select(int32_t task, int slot) {
  // Switching is refused while edits are pending, so they are never lost silently.
  if (pending_) {
    SetError(kMsgSaveOrCancel);
    return false;
  }
  const AlarmTaskItem* t = editor_.Find(task);
  // An unknown task or an out-of-range slot returns false and leaves the selection unchanged.
  if (!t || slot < 0 || slot >= static_cast<int>(t->slots.size())) return false;
  task_ = task;
  slot_ = slot;
  subKind_ = t->subKind;
  adding_ = false;
  autoAdvance_ = false;
  SetError({});
  LoadFields(task_);
  return true;
}

void AlarmEditSession::LoadFields(int32_t task) {
  // The values as the configuration keeps them; the binder shows them in the display bases.
  AlarmFields f;
  const AlarmTaskItem* t = task >= 0 ? editor_.Find(task) : nullptr;
  const int group = SubKindGroup(subKind_);
  // A slot index beyond the task's slots falls through to the new-task defaults, even when the
  // task exists.
  if (t && slot_ < static_cast<int>(t->slots.size())) {
    const AlarmSlot& s = t->slots[static_cast<size_t>(slot_)];
    // An empty slot shows blank network and parameter fields, but its delay is still shown.
    f.net = s.Empty() ? std::string() : IntToHex(s.net, 2);
    f.param = s.Empty() ? std::string() : IntToHex(s.param, 4);
    f.delay = std::to_string(s.delay);
    f.phone = t->phone;
    f.text = t->text;
  } else {
    // A new task: the group's defaults (a network number "FF" shows as empty).
    const std::string net = Trim(GroupDefault(ctx_, group, 10));
    // A default keeps only the text before its first blank, so "05 xyz" gives "05". A value
    // starting with FF (or FFFF for the parameter) shows as empty.
    f.net = net.rfind("FF", 0) == 0 ? std::string() : net.substr(0, net.find(' '));
    const std::string param = Trim(GroupDefault(ctx_, group, 11));
    f.param = param.rfind("FFFF", 0) == 0 ? std::string() : param.substr(0, param.find(' '));
    std::string delay = Trim(GroupDefault(ctx_, group, 12));
    delay = delay.substr(0, delay.find(' '));
    f.delay = delay.empty() ? std::to_string(kDefaultDelay) : delay;
    if (subKind_ == kSubSms) {
      f.phone = Trim(GroupDefault(ctx_, group, 13));
      f.text = Trim(GroupDefault(ctx_, group, 14));
    }
  }
  fields_->Load(subKind_, f);
  // Load leaves the network field's length as the binder set it, so it is capped again for the
  // base in force.
  if (Control* net = Field(*form_, 10)) net->maxLength = ctx_.netHex ? 2 : 3;
  pending_ = false;
  ShowMode();
}

// Any edit marks the fields pending and changed, which disables switching tasks until Save or
// Cancel.
void AlarmEditSession::Edited() {
  pending_ = true;
  fields_->Binder().MarkChanged();
  SetError({});
  ShowMode();
}

bool AlarmEditSession::CheckAndSave(int mode) {
  AlarmValues v;
  int faulty = -1;
  const int r = fields_->Check(*ctx_.host, mode, Title(), IsAlarm(), &v, &faulty);
  // Returning true here matters to Settle's callers: after the cancel nothing is pending, so they
  // may go on.
  if (r == 1) {
    // Not to be stored: the edits are cancelled.
    Cancel();
    return true;
  }
  if (r < 0) {
    // The binder shows the error and focuses the field; the edits stay pending.
    pending_ = true;
    ShowMode();
    return false;
  }
  int32_t saved = task_;
  if (adding_) {
    std::string message;
    saved = editor_.AddTask(subKind_, v, slot_, message);
    if (saved < 0) {
      // Refused (the queue is full): the configuration stays, the fields stay as typed.
      pending_ = true;
      fields_->Binder().SetChanged(true);
      SetError(message);
      ShowMode();
      return false;
    }
  } else if (!editor_.StoreSlot(task_, slot_, v)) {
    pending_ = true;
    ShowMode();
    return false;
  }
  Modified();
  // The flag is captured before ShowTasks, which may set it. Select clears it, so it is restored
  // afterwards. Saving slot 0 of a three-slot task while adding selects slot 1, then slot 2, and
  // saving slot 2 stops there.
  const bool advance = autoAdvance_;
  const int savedSlot = slot_;
  ShowTasks(saved, savedSlot);
  const AlarmTaskItem* t = editor_.Find(saved);
  if (advance && t && savedSlot + 1 < static_cast<int>(t->slots.size())) {
    Select(saved, savedSlot + 1);
    autoAdvance_ = true;
  }
  return true;
}

bool AlarmEditSession::Save() {
  // Nothing is saved when nothing is pending and no task is being added. While adding, even an
  // unedited new task is checked and added.
  if (!pending_ && !adding_) return true;
  return CheckAndSave(check::kBeforeWrite);
}

void AlarmEditSession::Cancel() {
  pending_ = false;
  SetError({});
  if (task_ >= 0 && editor_.Find(task_)) {
    LoadFields(task_);
  } else {
    task_ = -1;
    LoadFields(-1);
  }
  adding_ = true;
  ShowMode();
}

// Returns false when the check fails; callers then abandon their action, and the edits stay
// pending.
bool AlarmEditSession::Settle() {
  if (!pending_) return true;
  // Editing: the binder asks whether to store; adding: the new task is checked and added
  // without asking.
  return CheckAndSave(adding_ ? check::kBeforeWrite : check::kOnClose);
}

bool AlarmEditSession::StartAdding(int subKind) {
  if (!Settle()) return false;
  adding_ = true;
  autoAdvance_ = true;
  slot_ = 0;
  subKind_ = subKind;
  task_ = -1;
  SetError({});
  LoadFields(-1);
  return true;
}

// Clearing is offered only in the alarm editor, for a collection task whose selected slot is not
// empty. Deleting the task is hidden while edits are pending.
AlarmMenuState AlarmEditSession::Menu() const {
  AlarmMenuState m;
  m.fromFileEnabled = editor_.AddingAllowed();
  const AlarmTaskItem* t = task_ >= 0 && !adding_ ? editor_.Find(task_) : nullptr;
  if (IsAlarm() && t && t->subKind == kSubCollection && slot_ < static_cast<int>(t->slots.size()) &&
      !t->slots[static_cast<size_t>(slot_)].Empty()) {
    m.clearVisible = true;
    m.clearSlotText = editor_.ClearSlotItem(task_, slot_);
  }
  m.deleteTaskVisible = t != nullptr && !pending_;
  if (t) m.deleteTaskText = editor_.DeleteTaskItem(task_);
  m.deleteAllVisible = !editor_.Tasks().empty();
  return m;
}

bool AlarmEditSession::ClearSelected(bool all) {
  const AlarmMenuState m = Menu();
  if (!m.clearVisible) return false;
  if (!Settle()) return false;
  const std::string caption = all ? kItemClearAll : m.clearSlotText;
  if (ctx_.host->Ask(caption + "?", QuestionKind::Confirmation, {Answer::Yes, Answer::No}) !=
      Answer::Yes)
    return false;
  const int32_t task = task_;
  const int slot = slot_;
  // With all set, -1 asks the editor to clear every slot of the task, yet this is offered only
  // when the selected slot holds a value.
  if (!editor_.ClearSlots(task, all ? -1 : slot)) return false;
  Modified();
  ShowTasks(task, slot);
  return true;
}

bool AlarmEditSession::DeleteSelectedTask() {
  const AlarmMenuState m = Menu();
  if (!m.deleteTaskVisible) return false;
  if (!Settle()) return false;
  if (ctx_.host->Ask(m.deleteTaskText + "?", QuestionKind::Confirmation,
                     {Answer::Yes, Answer::No}) != Answer::Yes)
    return false;
  // The neighbour to select afterwards: the next task, else the previous one.
  const auto& tasks = editor_.Tasks();
  // The neighbour is found before the deletion. If the task was the only one, -1 is passed on, and
  // ShowTasks then starts a new task because no nodes remain.
  int32_t neighbour = -1;
  for (size_t i = 0; i < tasks.size(); ++i)
    if (tasks[i].number == task_) {
      if (i + 1 < tasks.size())
        neighbour = tasks[i + 1].number;
      else if (i > 0)
        neighbour = tasks[i - 1].number;
    }
  if (!editor_.DeleteTask(task_)) return false;
  Modified();
  ShowTasks(neighbour, 0);
  return true;
}

bool AlarmEditSession::DeleteAll() {
  if (editor_.Tasks().empty()) return false;
  if (!Settle()) return false;
  if (ctx_.host->Ask(std::string(kItemDeleteAll) + "?", QuestionKind::Confirmation,
                     {Answer::Yes, Answer::No}) != Answer::Yes)
    return false;
  // After the editor empties its list, ShowTasks finds no nodes and starts a new task of the
  // editor's first kind.
  editor_.DeleteAllTasks();
  Modified();
  ShowTasks();
  return true;
}

void AlarmEditSession::SetNetHex(bool hex) {
  // The field is converted from the base in force; the caller then switches the context.
  if (ctx_.netHex == hex) return;
  fields_->SetNetHex(hex);
}

}  // namespace ctl
