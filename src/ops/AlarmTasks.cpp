/*
 * Reads, shows and writes the alarm and SMS tasks of the controller configuration. Each task holds
 * slots of network number, parameter and delay, stored as three space-separated rows in parameters
 * 10, 11 and 12, with phone and text in 13 and 14 for SMS. ShowTasks rebuilds the cached list from
 * the configuration, completing short rows, and reports the task counts. Each change method shown
 * writes through StoreTaskSlot or DeleteGroupTask and then calls ShowTasks, so pointers into the
 * list do not outlive a change. Field texts are checked by a TaskFieldsBinder on a throwaway panel
 * before any values are stored.
 */
#include "ops/AlarmTasks.h"

#include <algorithm>
#include <sstream>

#include "ops/AlarmForms.h"
#include "platform/Text.h"

namespace ctl {

namespace {

// Splits on any whitespace with no empty words, so "01  02 " gives two words.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

// Accepts one to four characters read as hex through the "$" prefix; the sign check rejects
// negative results. "FFFF" gives 65535, "12345" is refused.
bool ParseHexWord(const std::string& t, int& v) {
  int32_t x = 0;
  if (t.empty() || t.size() > 4 || !TryStrToInt("$" + t, x) || x < 0) return false;
  v = x;
  return true;
}

}  // namespace

// Each slot adds the low 8 bits of its network number as two hex digits and a space, so the row
// ends in a space; nets 1 and 2 give "01 02 ".
std::string JoinNets(const std::vector<AlarmSlot>& slots) {
  std::string s;
  for (const AlarmSlot& a : slots) s += IntToHex(a.net & 0xFF, 2) + " ";
  return s;
}
// Four hex digits from the low 16 bits per slot, e.g. parameter 3 gives "0003 ".
std::string JoinParams(const std::vector<AlarmSlot>& slots) {
  std::string s;
  for (const AlarmSlot& a : slots) s += IntToHex(a.param & 0xFFFF, 4) + " ";
  return s;
}
// Decimal per slot, e.g. delays 5 and 10 give "5 10 ".
std::string JoinDelays(const std::vector<AlarmSlot>& slots) {
  std::string s;
  for (const AlarmSlot& a : slots) s += std::to_string(a.delay) + " ";
  return s;
}

// Builds exactly count slots, matching the three rows by position. Unreadable words become
// kEmptyNet or kEmptyParam; a delay outside 0–255 takes the first row delay, or kDefaultDelay when
// that is unusable. *completed tells that a row was short. Example: nets "01 02", params "0010",
// delays "7", count 3 give slot 0 {1, 0x10, 7}, slot 1 net 2 with the default parameter and delay
// 7, slot 2 defaults with delay 7, completed true.
std::vector<AlarmSlot> SplitSlots(const std::string& nets, const std::string& params,
                                  const std::string& delays, int count, bool newSet,
                                  bool* completed) {
  const auto n = Words(nets), p = Words(params), d = Words(delays);
  std::vector<AlarmSlot> out(static_cast<size_t>(count));
  int firstDelay = kDefaultDelay;
  if (!d.empty()) {
    int32_t v = 0;
    if (TryStrToInt(d[0], v) && v >= 0 && v <= 255) firstDelay = v;
  }
  bool short_ = false;
  for (int i = 0; i < count; ++i) {
    AlarmSlot& s = out[static_cast<size_t>(i)];
    if (i < static_cast<int>(n.size())) {
      int v = 0;
      // In a newSet configuration "255" is taken as the empty marker before any hex parsing.
      if (newSet && n[i] == "255")
        v = kEmptyNet;
      else if (!ParseHexWord(n[i], v) || v > 255)
        v = kEmptyNet;
      s.net = v;
    } else {
      short_ = true;
    }
    if (i < static_cast<int>(p.size())) {
      int v = 0;
      if (!ParseHexWord(p[i], v)) v = kEmptyParam;
      s.param = v;
    } else {
      short_ = true;
    }
    if (i < static_cast<int>(d.size())) {
      int32_t v = 0;
      s.delay = TryStrToInt(d[i], v) && v >= 0 && v <= 255 ? v : firstDelay;
    } else {
      s.delay = firstDelay;
      short_ = true;
    }
  }
  if (completed) *completed = short_;
  return out;
}

// SMS and single sub-kinds have their own groups; every other sub-kind maps to the collection
// group.
int SubKindGroup(int subKind) {
  return subKind == kSubSms ? kGroupSms : subKind == kSubSingle ? kGroupAvarSB : kGroupAvar32;
}
// Only collection tasks have kAlarmSlots slots; single and SMS tasks have one.
int SlotCountOf(int subKind) {
  return subKind == kSubCollection ? kAlarmSlots : 1;
}

std::string TaskKindName(int subKind) {
  switch (subKind) {
    case kSubCollection:
      return "Сбор битовых аварийных сигналов";
    case kSubSingle:
      return "Аварийный сигнал из объединенного\r32-х битного параметра";
    default:
      return "Отправка SMS-сообщений об авариях";
  }
}

// The count is raised before naming, so the name already counts the new task; alarm names number
// both alarm groups together, e.g. with 2 collection and 1 single task a new collection task is
// "Авария4". AddTask and WriteWorkingList set the count back when the task is refused.
std::string DefaultTaskName(EditContext& ctx, int subKind) {
  const int group = SubKindGroup(subKind);
  GroupVocabulary& v = *ctx.vocab;
  v.SetGroupTaskCount(group, v.GroupTaskCount(group) + 1);
  if (group == kGroupSms) return "SMS " + std::to_string(v.GroupTaskCount(kGroupSms));
  return "Авария" + std::to_string(v.GroupTaskCount(kGroupAvar32) + v.GroupTaskCount(kGroupAvarSB));
}

// Any group other than SMS opens the alarm editor, which covers both alarm groups.
AlarmTaskEditor::AlarmTaskEditor(EditContext& ctx, int editorGroup)
    : ctx_(ctx), group_(editorGroup == kGroupSms ? kGroupSms : kGroupAvar32) {}

void AlarmTaskEditor::StoreRows(const AlarmTaskItem& t) {
  StoreTaskSlot(ctx_, t.group, t.number, 10, JoinNets(t.slots));
  StoreTaskSlot(ctx_, t.group, t.number, 11, JoinParams(t.slots));
  StoreTaskSlot(ctx_, t.group, t.number, 12, JoinDelays(t.slots));
}

// Keeps, in configuration order, only the tasks whose algorithm equals the code of one of this
// editor's groups; a code of 0 or below matches nothing. Without configuration or vocabulary the
// list stays empty and no counts are reported.
void AlarmTaskEditor::ShowTasks() {
  tasks_.clear();
  if (!ctx_.config || !ctx_.vocab) return;
  const std::vector<int> groups =
      IsAlarmEditor() ? std::vector<int>{kGroupAvar32, kGroupAvarSB} : std::vector<int>{kGroupSms};
  const int32_t c12 = ctx_.vocab->GroupTaskCode(kGroupAvar32);
  const int32_t c13 = ctx_.vocab->GroupTaskCode(kGroupAvarSB);
  const int32_t c14 = ctx_.vocab->GroupTaskCode(kGroupSms);
  for (int i = 0; i < ctx_.config->TaskCount(); ++i) {
    const uint16_t a = ctx_.config->TaskAlgorithm(i);
    int group = -1;
    if (IsAlarmEditor() && c12 > 0 && a == c12)
      group = kGroupAvar32;
    else if (IsAlarmEditor() && c13 > 0 && a == c13)
      group = kGroupAvarSB;
    else if (!IsAlarmEditor() && c14 > 0 && a == c14)
      group = kGroupSms;
    if (group < 0) continue;
    AlarmTaskItem t;
    t.number = ctx_.config->TaskNumber(i);
    t.group = group;
    t.subKind = group == kGroupAvar32   ? kSubCollection
                : group == kGroupAvarSB ? kSubSingle
                                        : kSubSms;
    t.shortName = ctx_.config->TaskShortName(i);
    bool completed = false;
    t.slots = SplitSlots(
        TaskSlotText(ctx_, group, t.number, 10), TaskSlotText(ctx_, group, t.number, 11),
        TaskSlotText(ctx_, group, t.number, 12), SlotCountOf(t.subKind), ctx_.newSet, &completed);
    // Short rows are written back completed, so the configuration then holds one word per slot.
    if (completed) StoreRows(t);
    if (group == kGroupSms) {
      t.phone = Trim(TaskSlotText(ctx_, group, t.number, 13));
      t.text = Trim(TaskSlotText(ctx_, group, t.number, 14));
    }
    tasks_.push_back(std::move(t));
  }
  ReportCounts();
}

// The editor's own counts come from the rebuilt list, the other editor's from the vocabulary.
// Parameter 23 of kGroupGprs and kGroupCsd gets the alarm total, parameter 20 that total plus SMS;
// e.g. 3 collection, 1 single and 2 SMS tasks give 4 and 6.
void AlarmTaskEditor::ReportCounts() {
  const int n0 = Count(kSubCollection), n1 = Count(kSubSingle), n2 = Count(kSubSms);
  if (IsAlarmEditor()) {
    ctx_.Notify(kGroupAvar32, kCountParam, n0);
    ctx_.Notify(kGroupAvarSB, kCountParam, n1);
    const int sms = ctx_.vocab->GroupTaskCount(kGroupSms);
    for (int g : {kGroupGprs, kGroupCsd}) {
      ctx_.Notify(g, 23, n0 + n1);
      ctx_.Notify(g, 20, n0 + n1 + sms);
    }
  } else {
    ctx_.Notify(kGroupSms, kCountParam, n2);
    const int alarms =
        ctx_.vocab->GroupTaskCount(kGroupAvar32) + ctx_.vocab->GroupTaskCount(kGroupAvarSB);
    for (int g : {kGroupGprs, kGroupCsd}) {
      ctx_.Notify(g, 23, alarms);
      ctx_.Notify(g, 20, alarms + n2);
    }
  }
}

// The pointer lives in tasks_ and is invalid after the next ShowTasks.
const AlarmTaskItem* AlarmTaskEditor::Find(int32_t number) const {
  for (const AlarmTaskItem& t : tasks_)
    if (t.number == number) return &t;
  return nullptr;
}

int AlarmTaskEditor::Count(int subKind) const {
  return static_cast<int>(std::count_if(
      tasks_.begin(), tasks_.end(), [&](const AlarmTaskItem& t) { return t.subKind == subKind; }));
}

std::string AlarmTaskEditor::TaskNodeText(const AlarmTaskItem& t) const {
  return t.subKind == kSubSms ? "Номер телефона " + t.phone : t.shortName;
}

std::string AlarmTaskEditor::SlotNodeText(const AlarmTaskItem& t, int slot) const {
  if (slot < 0 || slot >= static_cast<int>(t.slots.size())) return {};
  const AlarmSlot& s = t.slots[static_cast<size_t>(slot)];
  // The network number follows the window's base; the parameter is always hex.
  const std::string net = ctx_.netHex ? IntToHex(s.net, 2) : std::to_string(s.net);
  const std::string tail =
      "Сетевой № " + std::string(" ") + net + " / " + "№ параметра " + " " + IntToHex(s.param, 4);
  if (t.subKind == kSubSms) return tail;
  // "Pазряд" begins with the Latin P, as the editor has always shown it.
  std::string head = "Pазряд " + std::string(slot < 10 ? "0" : "") + std::to_string(slot) + " ";
  // Slot 3 gives "Pазряд 03 " and slot 12 "Pазряд 12 "; an empty slot shows only "-" after it.
  return s.Empty() ? head + "-" : head + " / " + tail;
}

std::string AlarmTaskEditor::Title(int subKind, int slot) const {
  std::string t = "Задача \"" + TaskKindName(subKind) + "\"";
  // Only collection tasks name the slot, on a second line.
  if (subKind == kSubCollection) t += "\r№ разряда " + std::to_string(slot);
  return t;
}

std::string AlarmTaskEditor::DeleteTaskItem(int32_t number) const {
  const AlarmTaskItem* t = Find(number);
  // An unknown number still gives the item, with empty quotes.
  return "Удалить задачу \"" + (t ? TaskNodeText(*t) : std::string()) + "\"";
}

std::string AlarmTaskEditor::ClearSlotItem(int32_t number, int slot) const {
  const AlarmTaskItem* t = Find(number);
  if (!t) return {};
  return "Удалить параметр \"" + SlotNodeText(*t, slot) + " из задачи \"" + t->shortName + "\"";
}

std::string AlarmTaskEditor::ModeLine(bool adding) {
  return std::string("Режим \"") + (adding ? "Добавление" : "Редактирование") + "\"";
}

// Adding is allowed only while the context's fill reports result 0.
bool AlarmTaskEditor::AddingAllowed() const {
  return ctx_.Fill({}, false).result == 0;
}

// With NullHost and kBeforeWrite no question is asked and the first error stops the check; its
// message is the error label's caption, or kErrConversion when that is blank. The outputs are
// written only on success.
std::string AlarmTaskEditor::CheckFields(int subKind, const AlarmFields& f, AlarmSlot* slot,
                                         std::string* phone, std::string* text, int* faulty) const {
  // The same binder as the editor's field panel, on a panel of its own.
  const FormDecl& form = subKind == kSubSms ? SmsTaskForm() : AlarmTaskForm();
  auto root = BuildForm(form);
  TaskFieldsBinder fields(ctx_, *root, form);
  fields.Load(subKind, f);
  AlarmValues v;
  if (fields.Check(NullHost(), check::kBeforeWrite, "", IsAlarmEditor(), &v, faulty) != 0) {
    const Control* label = fields.Binder().ErrorLabel();
    return label && !label->caption.empty() ? label->caption : std::string(kErrConversion);
  }
  if (slot) *slot = v.slot;
  if (phone) *phone = v.phone;
  if (text) *text = v.text;
  return {};
}

int32_t AlarmTaskEditor::AddTask(int subKind, const AlarmFields& f, int slot,
                                 std::string& message) {
  AlarmValues v;
  message = CheckFields(subKind, f, &v.slot, &v.phone, &v.text);
  if (!message.empty()) return -1;
  return AddTask(subKind, v, slot, message);
}

int32_t AlarmTaskEditor::AddTask(int subKind, const AlarmValues& v, int slot,
                                 std::string& message) {
  message.clear();
  // Refuses a sub-kind owned by the other editor: SMS in the alarm editor, or an alarm sub-kind in
  // the SMS editor.
  if (IsAlarmEditor() == (subKind == kSubSms)) {
    message = "sub-kind of another editor";
    return -1;
  }
  const int group = SubKindGroup(subKind);
  const int32_t before = ctx_.vocab->GroupTaskCount(group);
  const std::string name = DefaultTaskName(ctx_, subKind);
  const int index = CanAddTask(ctx_, group, name, "", &message);
  if (index < 0) {
    ctx_.vocab->SetGroupTaskCount(group, before);
    return -1;
  }
  AlarmTaskItem t;
  t.number = ctx_.config->TaskNumber(index);
  t.group = group;
  t.subKind = subKind;
  // Every slot starts empty but carries the new delay, as in Place.
  t.slots.assign(static_cast<size_t>(SlotCountOf(subKind)),
                 AlarmSlot{kEmptyNet, kEmptyParam, v.slot.delay});
  // Slot 40 of a collection task goes to the last slot; SMS and single tasks always use slot 0.
  slot = std::clamp(slot, 0, SlotCountOf(subKind) - 1);
  t.slots[static_cast<size_t>(slot)] = v.slot;
  StoreRows(t);
  if (subKind == kSubSms) {
    StoreTaskSlot(ctx_, group, t.number, 13, v.phone);
    StoreTaskSlot(ctx_, group, t.number, 14, v.text);
  }
  // The list is rebuilt so the new task shows; its number was taken from the configuration before.
  ShowTasks();
  return t.number;
}

bool AlarmTaskEditor::StoreSlot(int32_t number, int slot, const AlarmFields& f,
                                std::string& message) {
  message.clear();
  const AlarmTaskItem* found = Find(number);
  if (!found) return false;
  AlarmValues v;
  message = CheckFields(found->subKind, f, &v.slot, &v.phone, &v.text);
  // The check uses the found task's sub-kind, so the alarm delay rule applies only in the alarm
  // editor.
  return message.empty() && StoreSlot(number, slot, v);
}

bool AlarmTaskEditor::StoreSlot(int32_t number, int slot, const AlarmValues& v) {
  const AlarmTaskItem* found = Find(number);
  if (!found || slot < 0 || slot >= static_cast<int>(found->slots.size())) return false;
  // Works on a copy because ShowTasks rebuilds tasks_, which leaves found dangling.
  AlarmTaskItem t = *found;
  t.slots[static_cast<size_t>(slot)] = v.slot;
  StoreRows(t);
  if (t.subKind == kSubSms) {
    StoreTaskSlot(ctx_, t.group, t.number, 13, v.phone);
    StoreTaskSlot(ctx_, t.group, t.number, 14, v.text);
  }
  ShowTasks();
  return true;
}

bool AlarmTaskEditor::ClearSlots(int32_t number, int slot) {
  const AlarmTaskItem* found = Find(number);
  // Only collection tasks can be cleared; a negative slot clears every slot, a slot past the end
  // is refused, and cleared slots take AlarmSlot's defaults.
  if (!found || found->subKind != kSubCollection) return false;
  AlarmTaskItem t = *found;
  if (slot >= static_cast<int>(t.slots.size())) return false;
  for (int i = 0; i < static_cast<int>(t.slots.size()); ++i)
    if (slot < 0 || i == slot) t.slots[static_cast<size_t>(i)] = AlarmSlot{};
  StoreRows(t);
  ShowTasks();
  return true;
}

bool AlarmTaskEditor::DeleteTask(int32_t number) {
  const AlarmTaskItem* t = Find(number);
  if (!t) return false;
  // The list is rebuilt even when the deletion fails.
  const bool ok = DeleteGroupTask(ctx_, t->group, number);
  ShowTasks();
  return ok;
}

void AlarmTaskEditor::DeleteAllTasks() {
  // All pairs are taken before any deletion; DeleteGroupTask's results are not used, and the
  // rebuilt list shows what remains.
  std::vector<std::pair<int, int32_t>> all;
  for (const AlarmTaskItem& t : tasks_) all.push_back({t.group, t.number});
  for (auto& [g, n] : all) DeleteGroupTask(ctx_, g, n);
  ShowTasks();
}

}  // namespace ctl
