/*
 * Implements the task-group editing operations over the configuration and its group vocabulary. A
 * group's tasks are found by the group's algorithm code. Their slot values live as descriptions in
 * the vocabulary's first list, with the group's defaults in the second. Every value stored or
 * added is also copied into the write list through PutWriteValue, so the settings entries follow
 * the descriptions. Adding a task runs the memory-fill evaluation first (the context's own or
 * EvaluateQueueFill), then places the task in the queue, numbers its reference parameters and
 * copies the group's defaults. The field checks share ParseDigits and FieldError to build the
 * binder's messages.
 */
#include "ops/TaskGroupEdit.h"

#include "ops/WriteSettings.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "model/MemoryImage.h"
#include "model/ValueTypes.h"
#include "ops/SettingsBinder.h"
#include "platform/Text.h"

namespace ctl {

namespace {

// Replaces (or adds) the settings value of one description, cut and parsed as the write
// list does it.
void PutWriteValue(GroupVocabulary& vocab, const ParamDescription& d) {
  // A parameter number outside 0..0xFFFF cannot be a write entry, so nothing changes, not even an
  // old entry.
  if (d.parameter < 0 || d.parameter > 0xFFFF) return;
  auto& entries = vocab.Entries();
  auto& values = vocab.Values();
  // Any entry of this parameter is removed first, so the parameter keeps at most one entry. The
  // new values are appended at the end of the values list and the entry points at them through
  // first..last.
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [&](const WriteEntry& e) { return e.parameter == d.parameter; }),
                entries.end());
  WriteEntry e;
  e.parameter = static_cast<uint16_t>(d.parameter);
  e.elementCount = static_cast<uint16_t>(std::max(d.elementCount, 0));
  e.valueType = d.valueType;
  e.first = static_cast<int32_t>(values.size());
  // Types with both 0x88 bits set are texts and keep their blanks; other parts are trimmed before
  // parsing.
  const bool textType = (d.valueType & 0x88) == 0x88;
  auto parts = SplitValueText(d.valueText, d.valueType, d.elementCount);
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string part = textType ? parts[i] : Trim(parts[i]);
    WriteValue v;
    v.index = static_cast<uint16_t>(i);
    ValueBytes b{};
    // A part that does not parse is still appended, marked invalid, so each value's index stays
    // equal to its element position.
    v.valid = ParseValue(part, d.valueType, b) == kParseOk;
    std::copy_n(b.begin(), 4, v.bytes.begin());
    values.push_back(v);
  }
  // With no parts, last is first − 1, an empty range.
  e.last = static_cast<int32_t>(values.size()) - 1;
  entries.push_back(e);
}

// Removes every write entry of the parameter; the values list itself is not touched.
void DropWriteValue(GroupVocabulary& vocab, int32_t parameter) {
  auto& entries = vocab.Entries();
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [&](const WriteEntry& e) { return e.parameter == parameter; }),
                entries.end());
}

// The next free flexible parameter number: one above the largest in use.
uint16_t NextFlexibleNumber(const Task_CL& config) {
  // Only reference parameters whose number lies in first..kLastFlexibleNumber count. For example,
  // references at first and first + 4 give first + 5, and gaps are not reused. With none in use
  // the result is first.
  const uint16_t first = config.module.FirstFlexibleNumber();
  int next = first;
  for (int i = 0; i < config.TaskCount(); ++i) {
    const TParam* t = config.Task(i);
    for (const TTaskEntry& e : t->entries) {
      const TAlgParam* p = t->ParamOf(e);
      if (p && p->reference && e.value0 >= first && e.value0 <= kLastFlexibleNumber)
        next = std::max(next, e.value0 + 1);
    }
  }
  return static_cast<uint16_t>(next);
}

bool AllDigits(std::string_view t) {
  return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}
bool AllHex(std::string_view t) {
  return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}
// Parses digits only (no sign, no prefix); false on anything else or beyond 0x7FFFFFFF.
bool ParseDigits(std::string_view t, bool hex, int64_t& v) {
  // The digit check rejects signs, prefixes, blanks and empty text before stoll, so stoll sees
  // digits only. Range limits are left to the callers.
  if (!(hex ? AllHex(t) : AllDigits(t)) || t.size() > 9) return false;
  v = std::stoll(std::string(t), nullptr, hex ? 16 : 10);
  return true;
}

}  // namespace

FillResult EvaluateQueueFill(Host& host, Task_CL& config, const std::string& extraText, bool show) {
  // The same evaluation as the window's memory-fill panel; an editor refusing a task says
  // why whatever overflows (an area as well as a table), so the user is never left guessing.
  MemoryFill m = EvaluateMemoryFill(host, &config);
  // Only an overflow (result 1) is shown, and only with show; extraText follows the overflow lines
  // after "\r". Result and text are returned either way.
  if (m.result == 1 && show)
    host.Ask(extraText.empty() ? m.text : m.text + "\r" + extraText, QuestionKind::Warning,
             {Answer::Ok});
  return {m.result, m.text};
}

FillResult EditContext::Fill(const std::string& extraText, bool show) const {
  // Without a configuration the default result −1 is returned, which CanAddTask treats as a
  // refusal.
  if (!config) return {};
  if (fill) return fill(*config, extraText, show);
  return EvaluateQueueFill(*host, *config, extraText, show);
}

void EditContext::Notify(int group, int parameter, int value) const {
  // Parameter 221 of a task group, and parameter 21 of group 10, set the group's task count. The
  // notification is forwarded as text whenever a callback is set.
  if (vocab && parameter == kCountParam && IsTaskGroup(group))
    vocab->SetGroupTaskCount(group, value);
  if (vocab && group == kGroupAu && parameter == kAuthCountParam)
    vocab->SetGroupTaskCount(group, value);
  if (notify) notify(group, parameter, std::to_string(value));
}

std::vector<int> GroupTasks(const EditContext& ctx, int group) {
  std::vector<int> out;
  if (!ctx.config || !ctx.vocab) return out;
  const int32_t code = ctx.vocab->GroupTaskCode(group);
  // A code of 0 or below means the group names no algorithm, so no tasks are listed.
  if (code <= 0) return out;
  for (int i = 0; i < ctx.config->TaskCount(); ++i)
    if (ctx.config->TaskAlgorithm(i) == code) out.push_back(i);
  return out;
}

int TaskIndexOfNumber(const EditContext& ctx, int32_t number) {
  return ctx.config ? ctx.config->FindTaskByNumber(number) : -1;
}

std::vector<SlotDefault> GroupDefaults(const EditContext& ctx, int group) {
  std::vector<SlotDefault> out;
  if (!ctx.vocab) return out;
  // Count descriptions are skipped; a description's number becomes the slot and its parameter
  // becomes the internal number.
  for (const ParamDescription& d : ctx.vocab->Second())
    if (d.group == group && !d.isCount)
      out.push_back({d.number, d.parameter, d.valueType, d.elementCount, d.valueText});
  return out;
}

std::string GroupDefault(const EditContext& ctx, int group, int32_t slot) {
  for (const SlotDefault& d : GroupDefaults(ctx, group))
    if (d.slot == slot) return d.text;
  return {};
}

std::string TaskSlotText(const EditContext& ctx, int group, int32_t taskNumber, int32_t slot,
                         const std::string& def) {
  if (!ctx.vocab) return def;
  // A task's description carries the task number in its algorithm field; the first match gives the
  // text.
  for (const ParamDescription& d : ctx.vocab->First())
    if (!d.isCount && d.group == group && d.algorithm == taskNumber && d.number == slot)
      return d.valueText;
  return def;
}

bool StoreTaskSlot(EditContext& ctx, int group, int32_t taskNumber, int32_t slot,
                   const std::string& text) {
  if (!ctx.vocab) return false;
  // Only the first matching description is changed. Its write entry is rebuilt from the new text,
  // and the configuration is marked modified.
  for (ParamDescription& d : ctx.vocab->First())
    if (!d.isCount && d.group == group && d.algorithm == taskNumber && d.number == slot) {
      d.valueText = text;
      PutWriteValue(*ctx.vocab, d);
      if (ctx.config) ctx.config->modified = true;
      return true;
    }
  return false;
}

int CanAddTask(EditContext& ctx, int group, const std::string& shortName,
               const std::string& taskPhrase, std::string* message) {
  if (!ctx.config || !ctx.vocab) return -1;
  Task_CL& config = *ctx.config;
  const int32_t code = ctx.vocab->GroupTaskCode(group);
  // The refusal is built before the evaluation so that the message box Fill shows already contains
  // it.
  const std::string refusal = kMsgCannotAdd + taskPhrase + "\r" + kMsgRemoveExtraTasks;
  const FillResult fill = ctx.Fill(refusal, true);
  // Any result but 0 refuses, including −1 when no evaluation was made, as does a group without an
  // algorithm the module knows. The message is the overflow lines followed by the refusal, or the
  // refusal alone.
  if (fill.result != 0 || code <= 0 || !config.module.HasAlgorithm(static_cast<uint16_t>(code))) {
    if (message) *message = fill.text.empty() ? refusal : fill.text + "\r" + refusal;
    return -1;
  }
  const TAlgoritms* alg = config.module.Algorithm(static_cast<uint16_t>(code));
  // The algorithm's group count is capped at 5 to give the queue group.
  const uint8_t queueGroup = static_cast<uint8_t>(std::min<int>(alg->GroupCount(), 5));
  // Behind the last user task of the same or an earlier queue group, so that the groups stay
  // together in the queue.
  int position = 0;
  // For example, user tasks 4 (group 1), 5 (group 3) and 6 (group 2) with queue group 2 give
  // position 7.
  for (int i = config.FirstUserTask(); i >= 0 && i < config.TaskCount(); ++i)
    if (config.Task(i)->IsUser() && config.Task(i)->Group() <= queueGroup) position = i + 1;
  if (position >= config.TaskCount()) position = 0;
  const int index =
      config.AddTask(static_cast<uint16_t>(code),
                     static_cast<uint8_t>(kTaskUserBit | (queueGroup << 1)), position);
  if (index < 0) {
    if (message) *message = refusal;
    return -1;
  }
  TParam* task = config.Task(index);
  // The name is cut in Windows-1251 bytes, one per Cyrillic character, and converted back.
  task->shortName = Cp1251ToUtf8(Utf8ToCp1251(shortName).substr(0, kShortNameMax));
  // Reference parameters get consecutive flexible numbers in parameter order, for example N, N + 1
  // and N + 2 for three references. Other parameters get zero values, and text values also get an
  // empty text.
  uint16_t flex = NextFlexibleNumber(config);
  for (int pi = 0; pi < alg->ParamCount(); ++pi) {
    const TAlgParam* p = alg->Param(pi);
    if (p->reference) {
      config.SetParam(index, pi, flex++, 0xFFFF, 0xFFFF, "", "");
    } else {
      config.SetParam(index, pi, 0, 0, 0xFFFF, "", "");
      if (IsTextValue(*p)) {
        const int e = task->FindEntry(p->internalNumber);
        config.SetText(*task, "", e);
      }
    }
  }
  // The descriptions of the new task's parameters, with the group's defaults.
  for (const ParamDescription& def : ctx.vocab->Second()) {
    if (def.group != group || def.isCount) continue;
    const int e = task->FindEntry(static_cast<uint16_t>(def.parameter));
    if (e < 0) continue;
    const TAlgParam* p = task->ParamOf(task->entries[e]);
    // Only defaults whose parameter is a reference entry of the new task become descriptions. The
    // copy takes the task number and that entry's flexible number, and its default text goes to
    // the write list.
    if (!p || !p->reference) continue;
    ParamDescription c = def;
    c.algorithm = task->number;
    c.parameter = task->entries[e].value0;
    c.present = true;
    c.writable = true;
    ctx.vocab->First().push_back(c);
    PutWriteValue(*ctx.vocab, c);
  }
  config.modified = true;
  return index;
}

bool DeleteGroupTask(EditContext& ctx, int group, int32_t taskNumber) {
  if (!ctx.config || !ctx.vocab) return false;
  const int index = ctx.config->FindTaskByNumber(taskNumber);
  if (index < 0) return false;
  // Write entries are dropped first because the parameters are found through the descriptions that
  // RemoveTaskDescriptions removes next.
  for (const ParamDescription& d : ctx.vocab->First())
    if (!d.isCount && d.group == group && d.algorithm == taskNumber)
      DropWriteValue(*ctx.vocab, d.parameter);
  ctx.vocab->RemoveTaskDescriptions(group, taskNumber);
  ctx.config->DeleteTask(index);
  ctx.config->modified = true;
  return true;
}

// ---- field checks -----------------------------------------------------------------------

std::string FieldError(std::string_view caption, std::string_view reason) {
  // The caption is trimmed and the reason follows it after a blank.
  return "Параметр \"" + Trim(caption) + "\" " + std::string(reason);
}

std::string CheckNetNumber(std::string_view caption, std::string_view text, bool hex, int* value) {
  const std::string t = Trim(text);
  // Empty text gives the missing message, non-digits or more than nine digits the input message,
  // and more than 255 the range message; for example "FF" in hexadecimal gives 255.
  if (t.empty()) return FieldError(caption, kErrMissing);
  int64_t v = 0;
  if (!ParseDigits(t, hex, v)) return FieldError(caption, kErrInput);
  if (v > 255) return FieldError(caption, kErrRange);
  if (value) *value = static_cast<int>(v);
  return {};
}

namespace {

// A whole number in min..max (decimal).
std::string CheckNumber(std::string_view caption, std::string_view text, int min, int max,
                        int* value) {
  const std::string t = Trim(text);
  if (t.empty()) return FieldError(caption, kErrMissing);
  int64_t v = 0;
  if (!ParseDigits(t, false, v)) return FieldError(caption, kErrInput);
  if (v < min || v > max) return FieldError(caption, kErrRange);
  if (value) *value = static_cast<int>(v);
  return {};
}

}  // namespace

std::string CheckPositive(std::string_view caption, std::string_view text, int width, int* value) {
  // Widths below 4 allow up to 2^(8·width) − 1, for example 65535 for width 2. A zero passes
  // CheckNumber and then gets its own message.
  const int max = width >= 4 ? 0x7FFFFFFF : (1 << (8 * width)) - 1;
  int v = 0;
  std::string e = CheckNumber(caption, text, 0, max, &v);
  if (!e.empty()) return e;
  if (v == 0) return FieldError(caption, kErrPositive);
  if (value) *value = v;
  return {};
}

std::string CheckPhone(std::string_view caption, std::string_view text, int maxChars,
                       std::string* value) {
  std::string t = Trim(text);
  if (t.empty()) return FieldError(caption, kErrMissing);
  // A leading '+' is skipped only for the digit check.
  const std::string_view digits = t[0] == '+' ? std::string_view(t).substr(1) : std::string_view(t);
  if (!AllDigits(digits)) return FieldError(caption, kErrInput);
  // Longer numbers not starting with "+7" lose a leading '8' and get "+7" in front. For example,
  // "89161234567" and "9161234567" both become "+79161234567". Any other "+" code is refused.
  if (t.size() > 2 && t.rfind("+7", 0) != 0) {
    if (t[0] == '8') t.erase(0, 1);
    if (!t.empty() && t[0] == '+') return FieldError(caption, kErrInput);
    t = "+7" + t;
  }
  // Both length limits apply to the normalised number.
  if (static_cast<int>(t.size()) > maxChars) return FieldError(caption, kErrRange);
  if (t.size() < 10) return FieldError(caption, kErrPhoneShort);
  if (value) *value = t;
  return {};
}

std::string CheckText(std::string_view caption, std::string_view text, int maxChars,
                      std::string* value) {
  const std::string t = Trim(text);
  if (t.empty()) return FieldError(caption, kErrMissing);
  const std::string cp = Utf8ToCp1251(t);
  // A character outside Windows-1251 does not survive the round trip and is refused. The length is
  // counted in Windows-1251 bytes.
  if (Cp1251ToUtf8(cp) != t) return FieldError(caption, kErrInput);  // not Windows-1251
  for (unsigned char c : cp)
    if (c < 0x20) return FieldError(caption, kErrInput);
  if (static_cast<int>(cp.size()) > maxChars) return FieldError(caption, kErrRange);
  if (value) *value = t;
  return {};
}

std::string CheckIpAddress(std::string_view caption, std::string_view text, std::string* value) {
  const std::string t = Trim(text);
  // All zeros and all ones give the missing message, not the input message.
  if (t.empty() || t == "0.0.0.0" || t == "255.255.255.255")
    return FieldError(caption, kErrMissing);
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t dot = t.find('.', start);
    parts.push_back(t.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (parts.size() != 4) return FieldError(caption, kErrInput);
  std::string stored;
  for (const std::string& p : parts) {
    int64_t v = 0;
    if (p.size() > 3 || !ParseDigits(p, false, v)) return FieldError(caption, kErrInput);
    if (v > 255) return FieldError(caption, kErrRange);
    stored += (stored.empty() ? "" : " ") + std::to_string(v);
  }
  if (value) *value = stored;
  return {};
}

std::string CheckPort(std::string_view caption, std::string_view text, bool hex, int* value) {
  const std::string t = Trim(text);
  if (t.empty()) return FieldError(caption, kErrMissing);
  int64_t v = 0;
  if (!ParseDigits(t, hex, v)) return FieldError(caption, kErrInput);
  // A zero port gives the missing message; above 65534 gives the range message.
  if (v == 0) return FieldError(caption, kErrMissing);
  if (v > 65534) return FieldError(caption, kErrRange);
  if (value) *value = static_cast<int>(v);
  return {};
}

}  // namespace ctl
