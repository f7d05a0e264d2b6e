/*
 * Holds the model behind the authorization window and the rules of the modem and password forms.
 * AuthEditorModel owns a control tree built from the authorization form and a GprsAuthEditor;
 * Rebuild picks adding or editing mode and loads the group defaults or a task into the fields, and
 * Save reads the fields back, checks them and adds or stores a task before rebuilding.
 * StartAdding, Select, Delete and DeleteAll first settle pending edits with Save in question mode.
 * The GPRS rule shows the TCP timeout by the protocol choice.
 */
#include "ops/GprsForms.h"

#include <map>

#include "model/GroupVocabulary.h"
#include "model/ValueTypes.h"
#include "ops/AccessMode.h"
#include "ops/SettingsBinder.h"
#include "platform/Text.h"

namespace ctl {

namespace {

using C = ControlClass;

// Each field's tag is its parameter number and its label's tag is 100 more, which Field and
// FindByTag rely on.
constexpr ControlDecl kAuth[] = {
    {.cls = C::Label, .id = "LabelAuthIp", .tag = 110, .caption = kCapAuthIp},
    {.cls = C::IpEdit, .id = "IpEditAuth", .tag = 10, .initialText = "0.0.0.0"},
    {.cls = C::Label, .id = "LabelAuthPort", .tag = 111, .caption = kCapAuthPort},
    {.cls = C::SpinEdit,
     .id = "SpinEditAuthPort",
     .tag = 11,
     .minValue = 1,
     .maxValue = 65534,
     .initialValue = 51960,
     .hex = true},
    {.cls = C::Label, .id = "LabelAuthPeriod", .tag = 112, .caption = kCapAuthPeriod},
    {.cls = C::Edit, .id = "EditAuthPeriod", .tag = 12},
    // The network number and the short name sit in a collapsed frame: kept, never shown.
    {.cls = C::Panel, .id = "PanelAuthHidden", .tag = kTagNested, .visible = false},
    {.cls = C::Label,
     .id = "LabelAuthNet",
     .tag = 113,
     .caption = kCapAuthNet,
     .parent = "PanelAuthHidden"},
    {.cls = C::Edit, .id = "EditAuthNet", .tag = 13, .parent = "PanelAuthHidden"},
    {.cls = C::Label,
     .id = "LabelAuthShortName",
     .tag = 101,
     .caption = kCapAuthShortName,
     .parent = "PanelAuthHidden"},
    {.cls = C::Edit, .id = "EditAuthShortName", .tag = 1, .parent = "PanelAuthHidden"},
    {.cls = C::Label, .id = kAuthErrorLabelId, .tag = kTagStatic, .red = true},
};
constexpr KindEntry kAuthKinds[] = {{11, 3, 211}, {13, 17, -1}, {12, 19, -1}, {10, 2, -1}};

const FormDecl kAuthForm{kAuthFieldsId, kGroupAu,          C::Panel, "",        kAuthHeading,
                         211,           kAuthErrorLabelId, kAuth,    kAuthKinds};

bool IsDigitKey(char32_t k) {
  return k >= '0' && k <= '9';
}

}  // namespace

const FormDecl& AuthForm() {
  return kAuthForm;
}
std::span<const KindEntry> AuthKinds() {
  return kAuthKinds;
}

// ---- the authorization editor -----------------------------------------------------------

std::string TaskKindNotes(const ReferenceFile& reference, std::string_view typePrefix, int group) {
  const std::string key = GroupListKey(group);
  if (key.empty()) return {};
  std::map<int, std::string> lines;
  for (const auto& [k, v] :
       reference.Ini().ReadSectionValues(reference.ChooseSection(typePrefix, key))) {
    if (k.empty() || (k[0] != 'L' && k[0] != 'l')) continue;
    if (k.size() == 1)
      lines.emplace(0, v);
    else if (k.size() == 2 && k[1] >= '0' && k[1] <= '9')
      lines.emplace(k[1] - '0', v);
  }
  // Lines come out in number order, trimmed and joined with "\r": L2=" b" and L="a" give "a\rb".
  std::string out;
  for (const auto& [n, v] : lines) {
    if (!out.empty()) out += "\r";
    out += Trim(v);
  }
  return out;
}

AuthEditorModel::AuthEditorModel(EditContext& ctx, Host& host, int maxTasks, std::string notes)
    : ctx_(ctx),
      host_(host),
      editor_(ctx, maxTasks),
      fields_(BuildForm(AuthForm())),
      notes_(std::move(notes)) {}

void AuthEditorModel::Show() {
  adding_ = true;
  changed_ = false;
  selected_ = -1;
  LoadDefaults();
  // Rebuild may switch from adding to editing the first task.
  Rebuild(-1, true);
  // Computed only here, from a trial fill; later saves do not recompute it.
  saveEnabled_ = ctx_.Fill({}, false).result == 0;
}

std::string AuthEditorModel::ErrorText() const {
  Control* l = FindById(*fields_, kAuthErrorLabelId);
  return l ? l->caption : std::string();
}

void AuthEditorModel::Rebuild(int32_t select, bool maySwitch) {
  editor_.Rebuild();  // reports the count
  const bool allowed = editor_.AddingAllowed();
  // Editing exactly when there is a recipient to edit.
  if (allowed && maySwitch) adding_ = Items().empty();
  if (!allowed) adding_ = false;
  if (!adding_) {
    // Example: select 7 not listed, tasks 3 and 5 listed, so task 3 is loaded. An empty list falls
    // back to adding even when adding is not allowed.
    int32_t n = select >= 0 && editor_.Find(select) ? select : -1;
    if (n < 0 && !Items().empty()) n = Items().front().number;
    if (n >= 0) {
      selected_ = n;
      LoadTask(n);
    } else {
      adding_ = true;
      selected_ = -1;
      LoadDefaults();
    }
  } else {
    // In adding mode a selection no longer listed is dropped; a listed one is kept.
    if (!editor_.Find(selected_)) selected_ = -1;
    LoadDefaults();
  }
}

int AuthEditorModel::PortOf(const std::string& stored) const {
  bool decimal = false;
  for (const SlotDefault& d : GroupDefaults(ctx_, kGroupAu))
    if (d.slot == 11) decimal = d.valueType == 210;
  int32_t v = 0;
  const std::string t = Trim(stored);
  if (t.empty() || !TryStrToInt(decimal ? t : "$" + t, v)) return 51960;
  return v;
}

void AuthEditorModel::ShowValues(const std::string& ip, int port, const std::string& period,
                                 const std::string& net, const std::string& name) {
  if (Control* c = Field(10)) c->text = ip.empty() ? std::string("0.0.0.0") : ip;
  if (Control* c = Field(11)) {
    c->hexDisplay = ctx_.portHex;
    c->value = port;
  }
  if (Control* c = Field(12)) c->text = Trim(period);
  if (Control* c = Field(13)) {
    int32_t v = 0;
    const std::string t = Trim(net);
    // The stored network number is hexadecimal; it is shown in the radix netHex selects, and text
    // that does not parse is shown as it is.
    if (!t.empty() && TryStrToInt("$" + t, v))
      c->text = ctx_.netHex ? IntToHex(v, 2) : std::to_string(v);
    else
      c->text = t;
  }
  if (Control* c = Field(1)) c->text = name;
  if (Control* l = FindById(*fields_, kAuthErrorLabelId)) l->caption.clear();
}

void AuthEditorModel::LoadDefaults() {
  changed_ = false;
  ShowValues(DottedText(GroupDefault(ctx_, kGroupAu, 10)), PortOf(GroupDefault(ctx_, kGroupAu, 11)),
             GroupDefault(ctx_, kGroupAu, 12), GroupDefault(ctx_, kGroupAu, 13), "");
}

void AuthEditorModel::LoadTask(int32_t number) {
  const AuthItem* a = editor_.Find(number);
  // An unknown number loads the defaults and leaves the mode unchanged.
  if (!a) return LoadDefaults();
  adding_ = false;
  changed_ = false;
  ShowValues(a->ip, a->port, a->period, a->net, a->shortName);
}

AuthFields AuthEditorModel::ReadFields() const {
  AuthFields f;
  if (Control* c = Field(10)) f.ip = c->text;
  if (Control* c = Field(11))
    f.port = ctx_.portHex ? IntToHex(c->value, 4) : std::to_string(c->value);
  if (Control* c = Field(12)) f.period = c->text;
  if (Control* c = Field(13)) f.net = c->text;
  return f;
}

void AuthEditorModel::ShowError(const std::string& text, int faulty) {
  if (Control* l = FindById(*fields_, kAuthErrorLabelId)) l->caption = text;
  if (faulty < 0) return;
  Control* c = Field(faulty);
  // Fields in the hidden panel (13 and 1) never request focus; the counter changes on each request
  // even when the id repeats.
  if (c && c->visible && c->parent && c->parent->visible) {
    fields_->focusRequest = c->id;
    ++fields_->focusRequests;
  }
}

void AuthEditorModel::Edited() {
  changed_ = true;
}

char32_t AuthEditorModel::FilterKey(int tag, char32_t key) const {
  if (key == 8) return key;
  switch (tag) {
    case 10:  // dotted address
      // Comma, slash and space become dots, so each of them separates the address's parts.
      if (key == ',' || key == '/' || key == ' ') return '.';
      return IsDigitKey(key) || key == '.' ? key : 0;
    case 11:
    case 13: {
      const bool hex = tag == 11 ? ctx_.portHex : ctx_.netHex;
      if (!hex) return IsDigitKey(key) ? key : 0;
      char32_t k = key;
      ctl::FilterKey(0x84, k);
      return k;
    }
    case 12:
      return IsDigitKey(key) ? key : 0;
    default:
      return key;
  }
}

int AuthEditorModel::Save(bool questionMode) {
  if (!changed_) return 0;
  if (questionMode &&
      host_.Ask(std::string(kAuthHeading) + "\r" + kMsgSaveChangesBinder,
                QuestionKind::Confirmation, {Answer::Yes, Answer::No}) != Answer::Yes) {
    // Declining discards the edits, and the result is still 0.
    Cancel();
    return 0;
  }
  ShowError({}, -1);
  const AuthFields f = ReadFields();
  int faulty = -1;
  // Passing no stored output only validates; Add and Store run the same check again before
  // writing.
  std::string message = editor_.CheckFields(f, nullptr, &faulty);
  if (!message.empty()) {
    ShowError(message, faulty);
    return -1;
  }
  int32_t number = selected_;
  if (adding_) {
    number = editor_.Add(f, message);
    if (number < 0) {
      ShowError(message, -1);
      return -1;
    }
  } else if (!editor_.Store(selected_, f, message)) {
    // Store returns false with an empty message for a number no longer listed, so the generic
    // input error is shown.
    ShowError(message.empty() ? std::string(kErrInput) : message, -1);
    return -1;
  }
  changed_ = false;
  // After adding, the mode stays adding while adding is allowed, so the fields show the defaults
  // again; once the maximum is reached Rebuild switches to editing the new task.
  if (!adding_) selected_ = number;
  Rebuild(number, false);
  if (onModified) onModified();
  return 0;
}

void AuthEditorModel::Cancel() {
  changed_ = false;
  if (!adding_ && editor_.Find(selected_))
    LoadTask(selected_);
  else
    LoadDefaults();
}

bool AuthEditorModel::StartAdding() {
  // A refused save keeps the current mode; a declined question discards the edits and goes on.
  if (changed_ && Save(true) < 0) return false;
  if (!editor_.AddingAllowed()) return false;
  adding_ = true;
  LoadDefaults();
  return true;
}

bool AuthEditorModel::Select(int32_t number) {
  if (!editor_.Find(number)) return false;
  // Choosing the task already being edited leaves pending edits as they are.
  if (number == selected_ && !adding_) return true;
  if (changed_ && Save(true) < 0) return false;
  selected_ = number;
  LoadTask(number);
  return true;
}

bool AuthEditorModel::Delete(int32_t number) {
  if (!editor_.Find(number)) return false;
  if (changed_ && Save(true) < 0) return false;
  if (host_.Ask(editor_.DeleteItem(number) + "?", QuestionKind::Confirmation,
                {Answer::Yes, Answer::No}) != Answer::Yes)
    return false;
  editor_.Delete(number);
  // Rebuild with maySwitch then loads the first remaining task, or adding mode when none remain.
  if (selected_ == number) selected_ = -1;
  Rebuild(selected_, true);
  if (onModified) onModified();
  return true;
}

bool AuthEditorModel::DeleteAll() {
  if (Items().empty()) return false;
  if (changed_ && Save(true) < 0) return false;
  if (host_.Ask(std::string(GprsAuthEditor::DeleteAllItem()) + "?", QuestionKind::Confirmation,
                {Answer::Yes, Answer::No}) != Answer::Yes)
    return false;
  editor_.DeleteAll();
  selected_ = -1;
  Rebuild(-1, true);
  if (onModified) onModified();
  return true;
}

int AuthEditorModel::CheckPending(const std::string& title) {
  if (!changed_) return -1;
  return host_.Ask(GprsAuthEditor::PendingQuestion(title), QuestionKind::Confirmation,
                   {Answer::Yes, Answer::No}) == Answer::Yes
             ? 0
             : -1;
}

void AuthEditorModel::SetPortHex(bool hex) {
  ctx_.portHex = hex;
  // Only the display radix changes; the spin value keeps its number.
  if (Control* c = Field(11)) c->hexDisplay = hex;
}

void AuthEditorModel::SetNetHex(bool hex) {
  if (Control* c = Field(13)) {
    int32_t v = 0;
    const std::string t = Trim(c->text);
    // The text is parsed in the old radix, so netHex must change only after this; text that does
    // not parse is left unchanged.
    if (!t.empty() && TryStrToInt(ctx_.netHex ? "$" + t : t, v))
      c->text = hex ? IntToHex(v, 2) : std::to_string(v);
  }
  ctx_.netHex = hex;
}

// ---- the GPRS and CSD settings forms ------------------------------------------------------

void PrepareGprsForm(Control& root, TBase_SE& binder, bool hasProtocol) {
  if (Control* p = FindByTag(root, kParamProtocol)) {
    p->enabled = hasProtocol;
    // Without parameter 25 the choice is forced to its first item, which hides the timeout through
    // the rule below.
    if (!hasProtocol) p->choice = 0;
  }
  GprsProtocolRule(root, binder);
}

void GprsProtocolRule(Control& root, const TBase_SE& binder) {
  Control* p = FindByTag(root, kParamProtocol);
  // The timeout's label, tag 100 + kParamTcpTimeout, is shown or hidden with it.
  const bool show = p && p->visible && p->choice == 1 && binder.IsBound(kParamTcpTimeout);
  for (int tag : {kParamTcpTimeout, 100 + kParamTcpTimeout})
    if (Control* c = FindByTag(root, tag)) c->visible = show;
}

bool ModemFormMayClose(TBase_SE& binder, Host& host, const std::string& heading) {
  if (!binder.Changed()) return true;
  ErrorQuestionState q;
  int faulty = -1;
  // Unchanged forms close without a check; a negative result keeps the form open.
  return binder.CheckAndStore(host, check::kOnClose, heading, nullptr, q, &faulty) >= 0;
}

// ---- the password request form ------------------------------------------------------------

char32_t PasswordFormKey(char32_t key, int currentLength) {
  if (key == 8) return key;
  // At 11 characters every key but Backspace is dropped.
  if (currentLength >= kPasswordMaxChars) return 0;
  char32_t k = key;
  FilterKey(0x84, k);
  return k;
}

bool PasswordFormSubmit(const std::string& text, const std::vector<WriteEntry>& entries,
                        const std::vector<WriteValue>& values, PasswordMask& mask,
                        std::string& message) {
  return CheckPasswordEntry(text, entries, values, mask, message);
}

}  // namespace ctl
