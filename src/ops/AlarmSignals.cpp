/*
 * Loads an Orvel configuration into a tree of parameters that can carry a signal, keeps the
 * network-number associations of Orvel files with their history file, and runs the dialog's apply.
 * An apply checks the dialog fields and refuses a network number held by another file. After a
 * confirmation it calls Place for each checked parameter against the working list built by
 * LoadWorkingList, and WriteWorkingList then writes the changed records into the controller
 * configuration. The run keeps the working list, the checked SMS phone and text, a remembered Yes
 * or No to all, and the last touched record between these steps, so LoadWorkingList must come
 * before Apply.
 */
#include "ops/AlarmSignals.h"

#include <algorithm>
#include <unordered_set>

#include "model/TaskQueue.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/Text.h"

namespace ctl {

namespace {

// Masks to the low 16 bits before formatting, so any int gives exactly four hex digits; e.g.
// 0x12345 becomes "2345".
std::string Hex4(int v) {
  return IntToHex(v & 0xFFFF, 4);
}

}  // namespace

// Sums the parameters under every task of the tree.
size_t DeviceSignals::ParamCount() const {
  size_t n = 0;
  for (const SignalTask& t : tasks) n += t.params.size();
  return n;
}

DeviceSignals LoadDeviceSignals(const std::string& path, int kindGroup, TSpisAlg& algorithms,
                                const std::string& taskDir, const std::string& modDir,
                                const std::string& algDir) {
  DeviceSignals out;
  // A missing file gives an unloaded tree whose one message names the path, and the library object
  // is never opened.
  if (!FileExists(path)) {
    out.messages.push_back("Нет файла " + path);
    return out;
  }
  Task_CL device(0, false, &algorithms, path, taskDir, modDir, algDir);
  // The loader's messages are kept even when loading succeeds, so the dialog can show them beside
  // a loaded tree.
  out.messages = device.Messages();
  // The file counts as a known configuration only when it has a module number and the loaded
  // module agrees with it; the generic structure message is added only when the loader reported
  // nothing.
  if (device.moduleNumber == 0 || device.module.Number() != device.moduleNumber) {
    if (out.messages.empty()) out.messages.push_back("Нарушена структура файла " + path);
    return out;
  }
  out.loaded = true;
  out.module = device.moduleNumber;
  out.description = device.ModuleName();
  // Any kind group other than the SMS one builds the alarm tree.
  const bool sms = kindGroup == kGroupSms;
  // Holds the controller parameter numbers already taken by an earlier task of this file; the
  // first task that refers to a number keeps it.
  std::unordered_set<uint16_t> seen;
  std::vector<TParamView> views;
  for (int i = 0; i < device.TaskCount(); ++i) {
    const TParam* t = device.Task(i);
    if (!t || !t->alg) continue;
    const bool items32 = device.module.Is32ItemAlgorithm(t->algorithm);
    SignalTask node;
    node.number = t->number;
    // The node type becomes the record type in Place: 2 for every task of an SMS tree, otherwise 1
    // for a 32-item algorithm and 0 for the rest.
    node.type = sms ? 2 : items32 ? 1 : 0;
    node.text = t->shortName + " / " + t->name;
    views.clear();
    // views is reused across tasks, so it is cleared before each fill.
    device.ParamViews(t->algorithm, i, false, true, 0, views);
    for (size_t k = 0; k < views.size(); ++k) {
      const TParamView& v = views[k];
      // Views without an entry, or with a nonzero count, are skipped.
      if (v.entryIndex < 0 || v.count != 0) continue;
      // Only a reference names a controller parameter that can carry the signal.
      if (v.notReference) continue;
      // Bits 12–13 of the type word must hold exactly 1.
      if (((v.typeWord >> 12) & 3) != 1) continue;
      // This parses as (sms || !items32) ? … : …, so SMS and other non-32-item tasks keep
      // parameters with type code 0 and markA unset, while 32-item tasks keep only nonzero type
      // codes.
      const bool eligible = sms || !items32 ? (v.typeCode == 0 && !v.markA) : v.typeCode != 0;
      if (!eligible) continue;
      const TTaskEntry& e = t->entries[static_cast<size_t>(v.entryIndex)];
      // insert fails on a repeat, so each parameter number appears once in the whole tree.
      if (!seen.insert(e.value0).second) continue;
      SignalParam p;
      p.number = e.value0;
      // k is the position among the views, not the entry index.
      p.index = static_cast<int>(k);
      p.text = Hex4(e.value0) + " / " + e.name;
      node.params.push_back(std::move(p));
    }
    // A task left with no eligible parameter is not shown.
    if (!node.params.empty()) out.tasks.push_back(std::move(node));
  }
  return out;
}

// ---- associations ---------------------------------------------------------------------

int SignalAssociations::FindPath(const std::string& path) const {
  // Linear scan returning the first match; Assign keeps paths unique.
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].path == path) return static_cast<int>(i);
  return -1;
}

// Linear scan returning the first match; Read skips repeated numbers, Assign does not check them.
int SignalAssociations::FindNet(int net) const {
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].net == net) return static_cast<int>(i);
  return -1;
}

// A known path gets its number replaced in place, keeping the order; a new one is appended.
// Nothing reaches the disk until Write.
void SignalAssociations::Assign(const std::string& path, int net) {
  const int i = FindPath(path);
  if (i >= 0)
    entries_[static_cast<size_t>(i)].net = net;
  else
    entries_.push_back({path, net});
}

std::string SignalAssociations::HistoryPath(const std::string& configPath) {
  // The extension is replaced, so "a.cfg" gives "a_hist.ini".
  return ChangeFileExt(configPath, kHistorySuffix);
}

bool SignalAssociations::Write(const std::string& configPath, std::string* error) const {
  IniFile ini(HistoryPath(configPath));
  // A load error returns before the section is erased, so a file that could not be read is not
  // rewritten.
  if (!ini.LoadError().empty()) {
    if (error) *error = ini.LoadError();
    return false;
  }
  // Erasing first drops associations no longer held in memory.
  ini.EraseSection(kHistorySection);
  // The number is written as two hex digits, e.g. net 5 gives key "05".
  for (const Entry& e : entries_) ini.WriteString(kHistorySection, IntToHex(e.net, 2), e.path);
  return ini.UpdateFile(error);
}

bool SignalAssociations::Read(const std::string& configPath, std::string* error) {
  // Cleared first, so a failed read leaves no old associations.
  entries_.clear();
  IniFile ini(HistoryPath(configPath));
  if (!ini.LoadError().empty()) {
    if (error) *error = ini.LoadError();
    return false;
  }
  for (auto& [key, value] : ini.ReadSectionValues(kHistorySection)) {
    // At most kMaxAssociations entries are read; later keys are ignored.
    if (entries_.size() >= kMaxAssociations) break;
    const std::string k = Trim(key);
    int32_t net = -1;
    // The key must be one or two hex digits; the "$" prefix makes TryStrToInt read hex, e.g. "1f"
    // gives 31.
    if (k.empty() || k.size() > 2 ||
        k.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos ||
        !TryStrToInt("$" + k, net))
      continue;
    // For a repeated number or path the first entry in the section wins.
    if (value.empty() || FindNet(net) >= 0 || FindPath(value) >= 0) continue;
    entries_.push_back({value, net});
  }
  return true;
}

// ---- the run ----------------------------------------------------------------------------

AlarmSignalsRun::AlarmSignalsRun(EditContext& ctx, int kindGroup, SignalAssociations& associations)
    : ctx_(ctx),
      kind_(kindGroup == kGroupSms ? kGroupSms : kGroupAvar32),
      associations_(associations) {}

std::string AlarmSignalsRun::KindWords() const {
  return IsSms() ? "параметров, для  формирования SMS" : "аварийных сигналов";
}

std::string AlarmSignalsRun::PurposeText() const {
  return IsSms() ? "Назначение параметров Orvel, для формирования аварийной СМС"
                 : "Назначение параметров Orvel, для формирования аварийных сигналов";
}

// Uses a temporary AlarmTaskEditor of this kind, so an alarm run gets both collection and
// single-signal tasks; every record starts unmodified with its existing task number.
void AlarmSignalsRun::LoadWorkingList() {
  records_.clear();
  AlarmTaskEditor editor(ctx_, kind_);
  editor.ShowTasks();
  for (const AlarmTaskItem& t : editor.Tasks()) {
    SignalRecord r;
    r.taskId = t.number;
    r.type = t.subKind;
    r.slots = t.slots;
    // slotCount comes from the sub-kind, and the loops over slots stay within both it and the
    // slots' size.
    r.slotCount = SlotCountOf(t.subKind);
    r.phone = t.phone;
    r.text = t.text;
    records_.push_back(std::move(r));
  }
}

// The number is free for path when no association holds it, or when the one that does names this
// very path.
std::string AlarmSignalsRun::NetConflict(int net, const std::string& path) const {
  const int i = associations_.FindNet(net);
  if (i < 0) return {};
  const auto& e = associations_.Entries()[static_cast<size_t>(i)];
  if (e.path == path) return {};
  // The other file's controller description, when it still opens.
  std::string who = "другого модуля";
  // The other file is reopened only to name its module; when there is no configuration, or the
  // file gives no module or name, the generic words stay.
  if (ctx_.config) {
    Task_CL other(0, false, ctx_.config->algorithms, e.path, ctx_.config->taskDir,
                  ctx_.config->modDir, ctx_.config->algDir);
    if (other.moduleNumber != 0 && !other.ModuleName().empty())
      who = "модуля \"" + other.ModuleName() + "\"";
  }
  // The number is shown in the base the window uses.
  const std::string number = ctx_.netHex ? IntToHex(net, 2) : std::to_string(net);
  return "Сетевой номер " + number + " назначен для " + who + "\r" + e.path + "\r" +
         "Укажите другой номер модуля";
}

// Collects the parameters in slots with this network number in records of any type; a tree
// parameter is highlighted when its number is among them, and every other parameter loses its
// highlight.
void AlarmSignalsRun::Highlight(DeviceSignals& tree, int net) const {
  std::unordered_set<int> used;
  for (const SignalRecord& r : records_)
    for (int s = 0; s < r.slotCount && s < static_cast<int>(r.slots.size()); ++s)
      if (r.slots[static_cast<size_t>(s)].net == net)
        used.insert(r.slots[static_cast<size_t>(s)].param);
  for (SignalTask& t : tree.tasks)
    for (SignalParam& p : t.params) p.highlighted = used.count(p.number) > 0;
}

// Three stages: a slot with the same network and parameter numbers decides; else the first empty
// slot of a record of the same type is filled; else a new record is appended. Each stage remembers
// the record and slot it touched.
PlaceResult AlarmSignalsRun::Place(int net, int param, int delay, int type) {
  auto touch = [&](size_t r, int s) {
    lastRecord_ = static_cast<int>(r);
    lastTask_ = records_[r].taskId;
    lastSlot_ = s;
  };
  for (size_t r = 0; r < records_.size(); ++r) {
    SignalRecord& rec = records_[r];
    for (int s = 0; s < rec.slotCount && s < static_cast<int>(rec.slots.size()); ++s) {
      AlarmSlot& slot = rec.slots[static_cast<size_t>(s)];
      // The first matching slot in list order decides; later duplicates are not looked at.
      if (slot.net != net || slot.param != param) continue;
      touch(r, s);
      // A match in a record of another type is reported and left untouched.
      if (rec.type != type) return PlaceResult::OtherType;
      // Alarm runs compare only the delay; SMS runs also compare phone and text, trimmed and
      // upper-cased, so "abc " equals "ABC".
      const bool sameTexts =
          !IsSms() || (UpperUtf8(Trim(rec.phone)) == UpperUtf8(Trim(fieldPhone_)) &&
                       UpperUtf8(Trim(rec.text)) == UpperUtf8(Trim(fieldText_)));
      if (slot.delay == delay && sameTexts) return PlaceResult::AlreadyPresent;
      // A Yes or No to all given earlier in this apply answers without asking; Apply resets it.
      Answer a = toAll_;
      if (a == Answer::None) {
        const std::string n = ctx_.netHex ? IntToHex(net, 2) : std::to_string(net);
        a = ctx_.host->Ask(
            "Модуль " + n + " параметр " + Hex4(param) + " занесен в список " + "\r" + KindWords() +
                " c другими значениями настраиваемых параметров " + "\r" +
                "Изменить значения настраиваемых параметров (Да/Yes)," + "\r" +
                "Изменить для всех (Да для всех /YesToAll)," + "\r" + "Не изменять (Нет/No)," +
                "\r" + "Не изменять для всех(Нет для всех/NoToAll)?",
            QuestionKind::Confirmation,
            {Answer::Yes, Answer::No, Answer::NoToAll, Answer::YesToAll});
        // Only the to-all answers are remembered; a plain Yes or No is asked again for the next
        // signal.
        if (a == Answer::YesToAll || a == Answer::NoToAll) toAll_ = a;
      }
      if (a == Answer::Yes || a == Answer::YesToAll) {
        slot.delay = delay;
        if (IsSms()) {
          rec.phone = fieldPhone_;
          rec.text = fieldText_;
        }
        rec.modified = true;
        return PlaceResult::Changed;
      }
      // A No leaves the slot as it was and counts as already present.
      return PlaceResult::AlreadyPresent;
    }
  }
  for (size_t r = 0; r < records_.size(); ++r) {
    SignalRecord& rec = records_[r];
    if (rec.type != type) continue;
    for (int s = 0; s < rec.slotCount && s < static_cast<int>(rec.slots.size()); ++s) {
      AlarmSlot& slot = rec.slots[static_cast<size_t>(s)];
      // A slot counts as empty by its network number alone.
      if (slot.net != kEmptyNet) continue;
      slot = AlarmSlot{net, param, delay};
      // An SMS task has one slot: an empty one carried no signal, so the phone and text
      // typed for this signal are the ones it must send.
      if (IsSms()) {
        rec.phone = fieldPhone_;
        rec.text = fieldText_;
      }
      rec.modified = true;
      touch(r, s);
      return PlaceResult::Filled;
    }
  }
  SignalRecord rec;
  rec.taskId = -1;
  rec.type = type;
  // A collection record gets kAlarmSlots slots, the others one; the unused slots are empty but
  // carry the same delay. taskId −1 with isNew makes WriteWorkingList create the task.
  rec.slotCount = type == 0 ? kAlarmSlots : 1;
  rec.slots.assign(static_cast<size_t>(rec.slotCount), AlarmSlot{kEmptyNet, kEmptyParam, delay});
  rec.slots[0] = AlarmSlot{net, param, delay};
  rec.phone = fieldPhone_;
  rec.text = fieldText_;
  rec.isNew = true;
  rec.modified = true;
  records_.push_back(std::move(rec));
  touch(records_.size() - 1, 0);
  return PlaceResult::New;
}

// Checks the network number, the delay, then for SMS the phone and the text, returning the first
// error text; each output is set only once its field has passed.
std::string AlarmSignalsRun::CheckDialogFields(const AlarmFields& f, int* net, int* delay,
                                               std::string* phone, std::string* text) const {
  std::string e = CheckNetNumber(kCapDialogNet, f.net, ctx_.netHex, net);
  if (!e.empty()) return e;
  if (IsSms()) {
    e = CheckPositive(kCapDelay, f.delay, 1, delay);
  } else {
    // The alarm task editor refuses delays below 4 s; the same rule here keeps the dialog
    // from making tasks that the editor could then not save.
    int32_t d = 0;
    const std::string t = Trim(f.delay);
    // A delay that is not a plain decimal number becomes 1, so it fails the minimum check with the
    // same message as a delay that is too small.
    if (!TryStrToInt(t, d) || t.find_first_not_of("0123456789") != std::string::npos) d = 1;
    if (d < kMinAlarmDelay) return kMsgDelayMin4;
    // The upper bound 255 is the range SplitSlots accepts when it reads the delay row back.
    if (d > 255) return FieldError(kCapDelay, "вне допустимого значения");
    *delay = d;
  }
  if (!e.empty()) return e;
  if (IsSms()) {
    e = CheckPhone(kCapPhone, f.phone, kPhoneChars, phone);
    if (!e.empty()) return e;
    e = CheckText(kCapDialogText, f.text, kSmsTextChars, text);
  }
  return e;
}

// Returns ok false with an empty message when the user declines the network number; nothing has
// changed then.
ApplyOutcome AlarmSignalsRun::Apply(DeviceSignals& tree, const std::string& path,
                                    const AlarmFields& fields) {
  ApplyOutcome out;
  int net = 0, delay = 0;
  std::string phone, text;
  out.message = CheckDialogFields(fields, &net, &delay, &phone, &text);
  if (!out.message.empty()) return out;
  // Place stores these checked texts into the SMS records it fills or creates.
  fieldPhone_ = phone;
  fieldText_ = text;
  out.message = NetConflict(net, path);
  if (!out.message.empty()) return out;
  const std::string number = ctx_.netHex ? IntToHex(net, 2) : std::to_string(net);
  const Answer a = ctx_.host->Ask(
      PurposeText() + "\r" + "Сетевой номер модуля по Can-Bus назначить равным " + number + "?",
      QuestionKind::Confirmation, {Answer::Yes, Answer::No});
  if (a != Answer::Yes) return out;
  // The association changes in memory only; nothing here writes the history file.
  associations_.Assign(path, net);
  // Reset so that a to-all answer from an earlier apply does not carry over.
  toAll_ = Answer::None;
  for (SignalTask& t : tree.tasks)
    for (SignalParam& p : t.params) {
      if (!p.checked) continue;
      // Each checked parameter is placed with the type of its task node; e.g. in an alarm run a
      // parameter of a 32-item task can only go to type-1 records.
      switch (Place(net, p.number, delay, t.type)) {
        case PlaceResult::OtherType:
          ++out.otherType;
          out.notes.push_back("Модуль " + number + " параметр " + Hex4(p.number) +
                              " занесен в список " + "\r" + "аварийных сигналов " +
                              " для задачи другого типа" + "\r" +
                              "Проверьте правильность задания параметра и номер модуля");
          break;
        case PlaceResult::AlreadyPresent:
          ++out.present;
          break;
        case PlaceResult::Changed:
          ++out.changed;
          break;
        case PlaceResult::Filled:
        case PlaceResult::New:
          ++out.added;
          break;
      }
    }
  // Nothing is written when every signal was already present or of another type, yet the apply
  // still succeeds.
  if (out.added + out.changed > 0) {
    std::string refusal;
    // On a refusal the tree stays checked and unhighlighted, and unwritten records keep their
    // modified flag.
    if (!WriteWorkingList(refusal)) {
      // Records written before the refusal stay in the configuration.
      out.message = refusal;
      return out;
    }
  }
  // Checks are cleared only on success, so a failed apply can be retried with the same selection.
  for (SignalTask& t : tree.tasks)
    for (SignalParam& p : t.params) p.checked = false;
  Highlight(tree, net);
  out.ok = true;
  out.message = kMsgAddedToMain;
  // lastTask_ is −1 for a record created in this apply until WriteWorkingList sets the new task's
  // number.
  out.lastTask = lastTask_;
  out.lastSlot = lastSlot_;
  return out;
}

// Writes only modified records, in list order; a refusal stops at that record and leaves the later
// ones modified.
bool AlarmSignalsRun::WriteWorkingList(std::string& message) {
  const std::string phrase =
      std::string("задачу \"") +
      (IsSms() ? "формирование СМС об ававрии" : "добавление сигналов в список аварий") + "\"";
  for (size_t i = 0; i < records_.size(); ++i) {
    SignalRecord& r = records_[i];
    if (!r.modified) continue;
    const int group = SubKindGroup(r.type);
    if (r.isNew) {
      // DefaultTaskName raises the group's task count to number the name; on refusal the count is
      // set back so the failed task uses no number.
      const int32_t before = ctx_.vocab->GroupTaskCount(group);
      const std::string name = DefaultTaskName(ctx_, r.type);
      // CanAddTask gives the new task's configuration index, or a negative value with the refusal
      // text in message.
      const int index = CanAddTask(ctx_, group, name, phrase, &message);
      if (index < 0) {
        ctx_.vocab->SetGroupTaskCount(group, before);
        return false;
      }
      r.taskId = ctx_.config->TaskNumber(index);
      r.isNew = false;
      // Keeps lastTask_ on the real number of the record Place touched last.
      if (lastRecord_ == static_cast<int>(i)) lastTask_ = r.taskId;
    }
    // Whole rows are rewritten with one word per slot, the same rows AlarmTaskEditor::StoreRows
    // writes.
    StoreTaskSlot(ctx_, group, r.taskId, 10, JoinNets(r.slots));
    StoreTaskSlot(ctx_, group, r.taskId, 11, JoinParams(r.slots));
    StoreTaskSlot(ctx_, group, r.taskId, 12, JoinDelays(r.slots));
    if (IsSms()) {
      StoreTaskSlot(ctx_, group, r.taskId, 13, r.phone);
      StoreTaskSlot(ctx_, group, r.taskId, 14, r.text);
    }
    r.modified = false;
  }
  // Called once after all records are stored; its result is not used here.
  ctx_.Fill({}, false);
  return true;
}

}  // namespace ctl
