// The configuration side of the group vocabulary: which descriptions a configuration has,
// their per-task copies, and the task edits that keep the descriptions in step.
#include <algorithm>
#include <set>

#include "model/GroupVocabulary.h"
#include "model/TaskQueue.h"
#include "model/ValueTypes.h"
#include "platform/Text.h"

namespace ctl {

namespace {

// Settings parameters whose type word has bits 8 to 11 at 0 or 0x300 cannot be written.
bool WritableTypeWord(uint16_t typeWord) {
  // Only bits 8 to 11 count: a type word of 0x0345 masks to 0x300 and is not writable, 0x0145
  // masks to 0x100 and is writable, and 0x0045 masks to 0 and is not.
  uint16_t bits = typeWord & 0x0F00;
  return bits != 0 && bits != 0x300;
}

}  // namespace

// Reads one group section into the lists. A task section needs a usable Alg key, and with a
// configuration the module must also have that algorithm. Otherwise nothing is read and the
// group's task code keeps the −1 set by LoadGroupDescriptions.
void GroupVocabulary::ReadSection(const IniFile& ini, const std::string& section, int group,
                                  bool task, const Task_CL* config) {
  int32_t algorithm = 0;
  if (task) {
    int32_t alg = 0;
    // The "$" prefix makes TryStrToInt read the Alg value as hexadecimal. A missing value, or one
    // outside 0 to 0xFFFF, skips the whole section.
    if (!TryStrToInt("$" + Trim(ini.ReadString(section, "Alg", "")), alg) || alg < 0 ||
        alg > 0xFFFF)
      return;
    if (config && !config->module.HasAlgorithm(static_cast<uint16_t>(alg))) return;
    algorithm = alg;
    taskCode_[group] = alg;
  }
  std::vector<ParamDescription> read;
  for (auto& [key, value] : ini.ReadSectionValues(section)) {
    ParamDescription d;
    if (ParseDescription(group, task, algorithm, key, value, d)) read.push_back(std::move(d));
  }
  // With no configuration nothing is filtered: task-section descriptions go to the second list and
  // settings descriptions to the first.
  if (!config) {
    // Only the file: every description counts as present.
    for (auto& d : read) {
      d.present = true;
      (task ? second_ : first_).push_back(std::move(d));
    }
    return;
  }

  // In a settings section, count descriptions are always kept. Any other description is kept only
  // when the configuration has a reference entry for its parameter; one outside 0 to 0xFFFF is
  // dropped.
  if (!task) {
    for (auto& d : read) {
      if (d.isCount) {
        d.present = true;
      } else if (d.parameter >= 0 && d.parameter <= 0xFFFF) {
        int entry = -1;
        int t = config->FindReferenceEntry(static_cast<uint16_t>(d.parameter), -1, 0, entry);
        const TParam* tp = t >= 0 ? config->Task(t) : nullptr;
        // The entry index comes back through an out parameter, so it is checked against the task's
        // entries before use.
        if (tp && entry >= 0 && entry < static_cast<int>(tp->entries.size())) {
          const TTaskEntry& e = tp->entries[entry];
          // When the entry's algorithm parameter is found, its value type and element count
          // replace those parsed from the file.
          if (const TAlgParam* p = tp->ParamOf(e)) {
            d.valueType = p->typeCode;
            d.elementCount = p->count;
          }
          d.writable = WritableTypeWord(e.typeWord);
          d.present = true;
        }
      }
      if (d.present) first_.push_back(std::move(d));
    }
    return;
  }

  // Task section: the algorithm's parameters say which descriptions exist.
  const TAlgoritms* alg = config->module.Algorithm(static_cast<uint16_t>(algorithm));
  // Only descriptions whose parameter the algorithm defines survive, along with count
  // descriptions. When the module has no such algorithm object, only the counts remain.
  std::vector<ParamDescription> kept;
  for (auto& d : read) {
    if (d.isCount) {
      d.present = true;
    } else if (alg) {
      int pi = alg->FindParam(static_cast<uint16_t>(d.parameter));
      if (pi >= 0) {
        const TAlgParam& p = alg->Params()[pi];
        d.valueType = p.typeCode;
        d.elementCount = p.count;
        d.present = true;
      }
    }
    if (d.present) kept.push_back(std::move(d));
  }
  // One copy of each parameter description per task running the algorithm, carrying the
  // task number and the controller parameter its entry refers to.
  int count = 0;
  // Each task running this algorithm gets a copy of every kept reference description, and these
  // copies go to the first list. The kept descriptions, which still hold internal numbers, go to
  // the second list. For example, two tasks with algorithm 0x12 give a task count of 2 and two
  // copies per reference parameter.
  for (int i = 0; i < config->TaskCount(); ++i) {
    const TParam* tp = config->Task(i);
    if (!tp || tp->algorithm != algorithm) continue;
    ++count;
    for (const auto& d : kept) {
      if (d.isCount) continue;
      int ei = tp->FindEntry(static_cast<uint16_t>(d.parameter));
      if (ei < 0) continue;
      const TTaskEntry& e = tp->entries[ei];
      const TAlgParam* p = tp->ParamOf(e);
      if (!p || !p->reference) continue;
      ParamDescription c = d;
      c.algorithm = tp->number;
      c.parameter = e.value0;
      c.present = true;
      c.writable = true;
      first_.push_back(std::move(c));
    }
  }
  taskCount_[group] = count;
  for (auto& d : kept) second_.push_back(std::move(d));
}

// Resets only the task groups' codes and counts, then reads all 21 sections in group order. The
// write list is not cleared, so values already held for writing supply the texts below.
void GroupVocabulary::LoadGroupDescriptions(const ReferenceFile& ref, std::string_view typeKey,
                                            const Task_CL* config) {
  for (int g = kFirstTaskGroup; g < kGroupCount; ++g) {
    taskCode_[g] = -1;
    taskCount_[g] = 0;
  }
  first_.clear();
  second_.clear();
  deviceNames_.clear();
  const IniFile& ini = ref.Ini();
  std::string prefix = ref.TypePrefix(typeKey);
  for (int g = 0; g < kGroupCount; ++g)
    ReadSection(ini, ref.ChooseSection(prefix, GroupKey(g)), g, IsTaskGroup(g), config);
  for (auto& d : ref.Devices(prefix))
    if (d.named) deviceNames_.push_back(d.caption);

  // The texts: counts from the task counts, values from those held for writing or read.
  for (auto& d : first_) {
    if (d.isCount) {
      // A count description's parameter names the counted group. For example, parameter 10 shows
      // group 10's task count, or "0" when that group's section was skipped.
      d.valueText = GroupTaskCode(d.parameter) == -1 ? "0" : std::to_string(GroupTaskCount(d.parameter));
    } else if (d.parameter >= 0 && d.parameter <= 0xFFFF) {
      int w = FindWriteEntry(static_cast<uint16_t>(d.parameter));
      if (w >= 0) d.valueText = WriteEntryText(entries_[w]);
    }
  }
}

// Walks the tasks backwards so each deletion leaves the indices still to be visited unchanged.
// Groups whose task code is −1 or 0 are left alone.
void GroupVocabulary::RemoveGroupTasks(Task_CL& config, const std::array<bool, kGroupCount>& marks) {
  for (int g = kFirstTaskGroup; g < kGroupCount; ++g) {
    if (!marks[g] || taskCode_[g] <= 0) continue;
    for (int i = config.TaskCount() - 1; i >= 0; --i) {
      const TParam* tp = config.Task(i);
      if (!tp || tp->algorithm != taskCode_[g]) continue;
      int32_t number = tp->number;
      config.DeleteTask(i);
      RemoveTaskDescriptions(g, number);
    }
  }
}

// For each parameter of the new algorithm, the first old entry that matches on internal number,
// count, reference flag, markA and group ends the search. Only reference parameters have their
// values copied.
int ChangeTaskAlgorithm(Task_CL& config, int32_t taskNumber, uint16_t newAlgorithm,
                        GroupVocabulary* vocabulary) {
  int oldIndex = config.FindTaskByNumber(taskNumber);
  if (oldIndex < 0) return -1;
  uint8_t flags = config.Task(oldIndex)->flags;
  int newIndex = config.AddTask(newAlgorithm, flags, oldIndex);
  if (newIndex < 0) return -1;
  // The old task is looked up again by number in case adding the new one moved it in the list.
  oldIndex = config.FindTaskByNumber(taskNumber);
  TParam* nt = config.Task(newIndex);
  TParam* ot = config.Task(oldIndex);
  int copied = 0;
  if (nt && ot && nt->alg) {
    const auto& params = nt->alg->Params();
    for (size_t pos = 0; pos < params.size(); ++pos) {
      const TAlgParam& np = params[pos];
      for (const TTaskEntry& e : ot->entries) {
        const TAlgParam* op = ot->ParamOf(e);
        if (!op || e.internalNumber != np.internalNumber || op->count != np.count ||
            op->reference != np.reference || op->markA != np.markA || op->group != np.group)
          continue;
        if (np.reference) {
          config.SetParam(newIndex, static_cast<int>(pos), e.value0, e.value1, e.typeWord, "", "");
          ++copied;
        }
        break;
      }
    }
  }
  // The pointer is fetched again in case SetParam changed the task storage.
  nt = config.Task(newIndex);
  if (copied == 0) {
    config.DeleteTask(newIndex);
    return -1;
  }
  int32_t newNumber = nt->number;
  nt->shortName = config.Task(oldIndex)->shortName;
  config.DeleteTask(oldIndex);
  // Per-task description copies that carried the old task number now point at the new one.
  if (vocabulary)
    for (auto& d : vocabulary->First())
      if (IsTaskGroup(d.group) && d.algorithm == taskNumber) d.algorithm = newNumber;
  return newNumber;
}

// Builds a configuration for the new module and checks each distinct user-task algorithm once. The
// first missing algorithm adds a heading naming the new module, and every missing one adds its
// name as given by the current module.
int CheckModuleChange(Task_CL& config, uint16_t newModule, TSpisAlg& algorithms,
                      const std::string& taskFolder, const std::string& modFolder,
                      const std::string& algFolder, std::vector<std::string>& texts) {
  if (newModule == config.moduleNumber) return 0;
  Task_CL temp(newModule, false, &algorithms, "", taskFolder, modFolder, algFolder);
  std::set<uint16_t> seen;
  bool listed = false;
  for (int i = config.FirstUserTask(); i >= 0 && i < config.TaskCount(); ++i) {
    const TParam* tp = config.Task(i);
    if (!tp || !tp->IsUser() || !seen.insert(tp->algorithm).second) continue;
    std::string text;
    if (temp.CheckModuleHas(tp->algorithm, text, true)) continue;
    if (!listed) {
      texts.push_back(std::string(kMsgModuleType) + "\"" + temp.ModuleName() + "\"" +
                      kMsgNoSuchAlgorithm);
      listed = true;
    }
    texts.push_back(config.module.AlgorithmName(tp->algorithm, true));
  }
  return listed ? 1 : 0;
}

}  // namespace ctl
