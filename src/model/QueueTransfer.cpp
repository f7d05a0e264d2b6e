// Writing and reading the task queue element by element.
#include "model/QueueTransfer.h"

#include <algorithm>
#include <span>

#include "comm/BaseObmen.h"
#include "comm/Front.h"
#include "comm/Link.h"
#include "model/MemoryImage.h"
#include "model/TaskQueue.h"
#include "platform/Text.h"

namespace ctl {

// ---- links ----------------------------------------------------------------------------

void QueueLink::Pause(int ms) { RealClock().SleepMs(ms); }

int EngineQueueLink::ReadParameter(uint16_t p, int length, std::vector<uint8_t>& data,
                                   std::string& message) {
  int r = engine_.ReadParamOnce(n_, p, length, data);
  message = ResultText(r);
  return r;
}

int EngineQueueLink::WriteParameter(uint16_t p, const uint8_t* data, int n,
                                    std::string& message) {
  int r = engine_.WriteParam(n_, p, std::span<const uint8_t>(data, static_cast<size_t>(n)));
  message = ResultText(r);
  return r;
}

int EngineQueueLink::WriteIndexedParameter(uint16_t p, uint16_t index, const uint8_t* data,
                                           int n, bool lockFirst, std::string& message) {
  int r = engine_.WriteIndexedParam(n_, p, index,
                                    std::span<const uint8_t>(data, static_cast<size_t>(n)),
                                    lockFirst);
  message = ResultText(r);
  return r;
}

int EngineQueueLink::ReadElements(uint16_t p, uint16_t first, int size, int count, int& got,
                                  std::vector<uint8_t>& data, std::string& message) {
  int r = engine_.ReadArray(n_, p, first, count > 1, size, count, got, data);
  message = ResultText(r);
  return r;
}

int EngineQueueLink::Repeats() const {
  if (engine_.Link && engine_.Link->Repeats > 0) return engine_.Link->Repeats;
  return std::max(engine_.RepeatCount, 1);
}

void EngineQueueLink::Pause(int ms) { engine_.GetClock().SleepMs(ms); }

int FrontQueueLink::ReadParameter(uint16_t p, int length, std::vector<uint8_t>& data,
                                  std::string& message) {
  return front_.ReadParameter(n_, p, length, data, message);
}

int FrontQueueLink::WriteParameter(uint16_t p, const uint8_t* data, int n, std::string& message) {
  return front_.WriteParameter(n_, p, std::span<const uint8_t>(data, static_cast<size_t>(n)),
                               message);
}

int FrontQueueLink::WriteIndexedParameter(uint16_t p, uint16_t index, const uint8_t* data, int n,
                                          bool lockFirst, std::string& message) {
  return front_.WriteIndexedParameter(
      n_, p, index, std::span<const uint8_t>(data, static_cast<size_t>(n)), lockFirst, message);
}

int FrontQueueLink::ReadElements(uint16_t p, uint16_t first, int size, int count, int& got,
                                 std::vector<uint8_t>& data, std::string& message) {
  data.clear();
  got = 0;
  int r;
  if (count <= 1) {
    r = front_.ReadArrayElement(n_, p, first, size, data, message);
    if (r == rcOk || r == rcAck) got = size > 0 ? static_cast<int>(data.size()) / size : 0;
  } else {
    r = front_.ReadArrayRange(n_, p, first, first + count, size, count, data, got, message);
  }
  return r;
}

int FrontQueueLink::Repeats() const {
  TBase_Obmen* e = front_.Engine();
  if (!e) return 1;
  if (e->Link && e->Link->Repeats > 0) return e->Link->Repeats;
  return std::max(e->RepeatCount, 1);
}

void FrontQueueLink::Pause(int ms) {
  if (TBase_Obmen* e = front_.Engine())
    e->GetClock().SleepMs(ms);
  else
    RealClock().SleepMs(ms);
}

// ---- questions ------------------------------------------------------------------------

namespace {

std::string QuestionText(const std::string& text, const std::string& modeWords,
                         const std::string& skipWords, bool skipLine) {
  std::string q = text + "\r" + "Повторить команду (Да/Yes)" + "\r" + "Выйти из режима " +
                  modeWords + " (Отмена/Cancel)";
  if (skipLine)
    q += std::string("\r") + "Пропустить команду и продолжить " + skipWords +
         " (Игнорировать/Ignore)";
  return q;
}

}  // namespace

std::string RetryQuestionText(const std::string& text, const std::string& modeWords,
                              const std::string& skipWords) {
  return QuestionText(text, modeWords, skipWords, !skipWords.empty());
}

Answer RetryQuestion(Host& host, const std::string& text, const std::string& modeWords,
                     const std::string& skipWords) {
  // The Ignore button is always offered, so its line is always there to explain it.
  return host.Ask(QuestionText(text, modeWords, skipWords, true), QuestionKind::Confirmation,
                  {Answer::Yes, Answer::Cancel, Answer::Ignore});
}

Answer RetryQuestion2(Host& host, const std::string& text, const std::string& modeWords) {
  return host.Ask(RetryQuestionText(text, modeWords, ""), QuestionKind::Confirmation,
                  {Answer::Yes, Answer::Cancel});
}

namespace {

bool Success(int r) { return r == rcOk || r == rcAck; }
bool Retryable(int r) { return r == rcNak || r == rcNoParam; }

// Parameter of each writing kind.
constexpr uint16_t kWriteParams[9] = {0xF005, 0xF006, 0xF007, 0xF008, 0xF009,
                                      0xF00B, 0xF00A, 0xF004, 0xF029};

// A table as elements of `size` bytes (the last one padded with zeros).
std::vector<std::string> Elements(const std::vector<std::array<uint8_t, 4>>& cells, int size) {
  std::string bytes = CellBytes(cells);
  size_t s = static_cast<size_t>(std::max(size, 1));
  std::vector<std::string> out;
  for (size_t pos = 0; pos < bytes.size(); pos += s) {
    std::string e = bytes.substr(pos, s);
    e.resize(s, '\0');
    out.push_back(std::move(e));
  }
  return out;
}

// What the question names for an element of a kind.
std::string WhatOf(int kind, int i) {
  switch (kind) {
    case 5: return "таблица размещения гибких параметров, индекс " + IntToHex(i, 1);
    case 6: return "таблица описателей гибких параметров, индекс " + std::to_string(i);
    case 7: return "таблица описателей задач индекс " + std::to_string(i);
    case 8:
      return "коротких имен - задача " + std::to_string(i / 8) + " элемент " +
             std::to_string(i % 8);
    default: return "";
  }
}

uint16_t GroupStart(const Task_CL& config, int kind) {
  // Kind 0 is group 5 (0xF005) … kind 4 group 1 (0xF009).
  return config.groupStarts[static_cast<size_t>(4 - kind)];
}

}  // namespace

// ---- writing --------------------------------------------------------------------------

QueueWriteResult WriteQueue(Host& host, Task_CL& config, int firstKind, QueueLink& link) {
  QueueWriteResult out;
  if (config.module.AreaSize(0) == 0) return out;

  // Element sizes: the first reference to each parameter decides, else the defaults.
  int sizeFlex = config.ReferencedElementSize(0xF00B, 4);
  int sizeParams = config.ReferencedElementSize(0xF00A, 4);
  int sizeQueue = config.ReferencedElementSize(0xF004, 4);
  bool failed = false;

  if (firstKind != kWriteShortNamesOnly) {
    std::vector<uint8_t> data;
    std::string message;
    int r = link.ReadParameter(0xF000, 2, data, message);
    if (Success(r)) {
      if (data.size() >= 2) config.moduleNumber = static_cast<uint16_t>(data[0] | (data[1] << 8));
      std::string text;
      if (!CheckImage(config, text)) {
        out.resultText = text;
        failed = true;
      }
    } else {
      out.errorText = message;
      failed = true;
    }
  } else {
    BuildImage(config, true);
  }

  bool names = config.hasShortNames && config.UserTaskCount() > 0;
  int d = ShortNameChunkSize(config);
  std::vector<std::string> flex, params, queue;
  int total = 0;
  if (!failed) {
    if (firstKind != kWriteShortNamesOnly) {
      flex = Elements(config.image.flex, sizeFlex);
      params = Elements(config.image.params, sizeParams);
      queue = Elements(config.image.queue, sizeQueue);
      total = 5 + static_cast<int>(flex.size() + params.size() + queue.size());
    }
    if (names) total += ShortNameChunkCount(config, d);
  }

  int budget = std::max(link.Repeats(), 1);
  int written = 0;
  bool wroteNames = false;
  bool chunkLogged = false;
  host.Progress(0, total);
  for (int kind = firstKind; kind < 9 && !failed;) {
    // The elements of this kind.
    const std::vector<std::string>* table = nullptr;
    int count = 1;
    if (kind == 5) table = &flex;
    if (kind == 6) table = &params;
    if (kind == 7) table = &queue;
    if (table) count = static_cast<int>(table->size());
    if (kind == 8) count = names ? ShortNameChunkCount(config, d) : 0;
    if ((kind == 5 || kind == 6) && count == 0) {
      ++kind;
      continue;
    }
    uint16_t p = kWriteParams[kind];
    bool firstFlag = true;
    for (int i = 0; i < count && !failed;) {
      host.Pump();
      if (host.Cancelled()) {
        out.resultText = kMsgUserExit;
        failed = true;
        break;
      }
      std::string message;
      int r;
      if (kind <= 4) {
        uint16_t v = GroupStart(config, kind);
        uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
        r = link.WriteParameter(p, b, 2, message);
      } else {
        std::string element;
        if (kind == 8) {
          std::string log;
          element = ShortNameChunk(config, i, d, &log);
          if (host.LogLevel() > 0) host.Log(log, kLogFrame);
          chunkLogged = true;
        } else {
          element = (*table)[static_cast<size_t>(i)];
        }
        r = link.WriteIndexedParameter(p, static_cast<uint16_t>(i),
                                       reinterpret_cast<const uint8_t*>(element.data()),
                                       static_cast<int>(element.size()), i == 0 || firstFlag,
                                       message);
      }
      if (Success(r)) {
        budget = std::max(link.Repeats(), 1);
        firstFlag = false;
        ++written;
        if (written % 10 == 0) host.Progress(written, total);
        if (written % 100 == 0) link.Pause(150);
        if (kind == 8) wroteNames = true;
        ++i;
        continue;
      }
      if (r == rcCancelled || host.Cancelled()) {
        // Cancelled while the element was on its way: no question, the user asked to stop.
        out.resultText = kMsgUserExit;
        failed = true;
        break;
      }
      firstFlag = true;
      if (Retryable(r))
        --budget;
      else
        budget = 0;
      if (budget > 0) continue;
      std::string q = "Запись параметра " + IntToHex(p, 4) + " " + WhatOf(kind, i) + " " +
                      message + "\r" + kMsgContinue;
      Answer a = host.Ask(q, QuestionKind::Confirmation, {Answer::Yes, Answer::No});
      if (a == Answer::Yes) {
        budget = std::max(link.Repeats(), 1);
        continue;
      }
      out.errorText = kMsgQueueWriteError;
      failed = true;
    }
    if (failed) break;
    if (kind == 7) {
      // After the queue: the names follow only when there are tasks and a names parameter.
      if (!names) break;
    }
    if (kind == 8 && chunkLogged && host.LogLevel() > 0) host.Log(" end ", kLogFrame);
    ++kind;
  }
  out.elementsWritten = written;
  if (failed) {
    out.result = kQueueWriteFailed;
    if (host.Ask(kMsgClearQueue, QuestionKind::Confirmation, {Answer::Yes, Answer::No}) ==
        Answer::Yes)
      out.result = kQueueWriteClear;
    if (out.resultText.empty()) out.resultText = out.errorText;
    return out;
  }
  host.Progress(total, total);
  if (firstKind == kWriteShortNamesOnly)
    out.resultText = kMsgNamesWritten;
  else if (wroteNames)
    out.resultText = kMsgQueueAndNamesWritten;
  else
    out.resultText = kMsgQueueWritten;
  config.modified = false;
  return out;
}

// ---- reading --------------------------------------------------------------------------

QueueReadResult ReadQueue(Host& host, Task_CL& config, QueueLink& link) {
  QueueReadResult out;
  static constexpr uint16_t kReadParams[9] = {0xF005, 0xF006, 0xF007, 0xF008, 0xF009,
                                              0xF004, 0xF00A, 0xF00B, 0xF029};
  static constexpr int kDefaultSizes[9] = {2, 2, 2, 2, 2, 4, 4, 4, 1};
  int sizes[9], counts[9];
  for (int k = 0; k < 9; ++k) {
    sizes[k] = std::max(config.ReferencedElementSize(kReadParams[k], kDefaultSizes[k]), 1);
    counts[k] = config.ReferencedElementCount(kReadParams[k], -1);
    if (counts[k] <= 0) counts[k] = -1;  // not known
  }
  BeginReadBack(config);
  // Only what the reading itself finds counts (the template may carry findings of its own).
  size_t firstMessage = config.messages.size();
  auto messagesSince = [&] { return std::min(firstMessage, config.messages.size()); };
  host.Progress(0, 100);
  int block = 15;
  bool failed = false;
  std::string errorText;
  bool anythingRead = false;
  int steps = 0;

  for (int kind = 0; kind < 9 && !failed; ++kind) {
    uint16_t p = kReadParams[kind];
    if (kind == 8 && !(config.hasShortNames && config.UserTaskCount() > 0)) break;
    if (kind <= 4) {
      host.Pump();
      if (host.Cancelled()) {
        errorText = kMsgUserExit;
        failed = true;
        break;
      }
      std::vector<uint8_t> data;
      std::string message;
      if (host.LogLevel() > 1)
        host.Log(IntToHex(p, 4) + " ind7a=" + std::to_string(kind) + " ind1=0", kLogFrame);
      int r = link.ReadParameter(p, 2, data, message);
      if (!Success(r)) {
        kind = 4;  // the remaining group starts are skipped
        continue;
      }
      data.resize(2, 0);
      ReadBackCell(config, kind, data.data(), data.size());
      continue;
    }
    int size = sizes[kind];
    int count = counts[kind];
    bool firstChunk = true;
    int index = 0;
    bool more = true;
    while (more && !failed) {
      host.Pump();
      if (host.Cancelled()) {
        errorText = kMsgUserExit;
        failed = true;
        break;
      }
      if (count > 0 && index >= count) break;  // the controller's table ends here
      if (index > 0xFFFF) break;
      int want = block;
      if (count < 0 || config.exchangeBlockMode == 10 || (kind == 8 && firstChunk)) want = 1;
      if (count > 0) want = std::min(want, count - index);
      if (host.LogLevel() > 1)
        host.Log(IntToHex(p, 4) + " ind7a=" + std::to_string(kind) + " ind1=" +
                     std::to_string(index),
                 kLogFrame);
      std::vector<uint8_t> data;
      std::string message;
      int got = 0;
      int r = link.ReadElements(p, static_cast<uint16_t>(index), size, want, got, data, message);
      if (r == rcCancelled || host.Cancelled()) {
        errorText = kMsgUserExit;
        failed = true;
        break;
      }
      if (!Success(r) || got <= 0) {
        Answer a;
        if (kind == 8)
          a = RetryQuestion(host, std::string(kMsgReadError) + kMsgTaskNamesOf, kMsgReadQueueMode,
                            kMsgReadQueueSkip);
        else
          a = RetryQuestion2(host, std::string(kMsgReadError) + kMsgParameter + IntToHex(p, 4),
                             kMsgReadQueueMode);
        if (a == Answer::Yes) continue;
        if (a != Answer::Ignore) {
          errorText = message.empty() ? ResultText(r) : message;
          failed = true;
          break;
        }
        // Skipped: the element goes on empty.
        data.assign(static_cast<size_t>(size), 0);
        got = 1;
      }
      if (kind == 8 && firstChunk) {
        firstChunk = false;
        block = 8;
      }
      for (int e = 0; e < got && more; ++e) {
        const uint8_t* b = data.data() + static_cast<size_t>(e) * size;
        if (kind == 8) {
          std::string log;
          more = StoreShortNameChunk(config, index, size, b, static_cast<size_t>(size),
                                     host.LogLevel() > 1 ? &log : nullptr);
          if (!log.empty()) host.Log(log, kLogFrame);
        } else {
          more = ReadBackCell(config, kind, b, static_cast<size_t>(size));
        }
        anythingRead = true;
        ++index;
        if (++steps % 10 == 0) host.Progress(steps % 100, 100);
      }
    }
  }
  (void)anythingRead;

  std::string note;
  std::vector<std::string> messages(config.messages.begin() + static_cast<long>(messagesSince()),
                                    config.messages.end());
  if (messages.empty()) {
    note = kMsgNoQueue;
  } else {
    for (auto& m : messages) host.Log(m, kLogConnection);
    config.DeleteUserTasks();
    note = kMsgUnknownTasks;
  }
  if (failed) {
    out.resultText = errorText;
    return out;
  }
  out.ok = true;
  if (config.UserTaskCount() == 0) {
    out.resultText = note;
  } else {
    out.resultText = kMsgDone;
    out.shortNamesText = config.hasShortNames
                             ? std::string(kMsgDone)
                             : std::string(kMsgNoParameter) + "\"" + kMsgTaskNames + "\"";
  }
  return out;
}

}  // namespace ctl
