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
  // Each engine method forwards the call for the stored n_ and turns the result code into text, so
  // message always matches r.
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
  // A range is requested only when more than one element is wanted.
  int r = engine_.ReadArray(n_, p, first, count > 1, size, count, got, data);
  message = ResultText(r);
  return r;
}

// The link's own repeat count wins when it is positive; otherwise the engine's count is used,
// never less than 1.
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

// data and got are cleared first, so a failed call leaves nothing behind. For a single element,
// got is the number of whole elements in the answer, and 0 when size is 0.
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

// Without an engine, 1 try is used; otherwise the same rule as the engine link applies.
int FrontQueueLink::Repeats() const {
  TBase_Obmen* e = front_.Engine();
  if (!e) return 1;
  if (e->Link && e->Link->Repeats > 0) return e->Link->Repeats;
  return std::max(e->RepeatCount, 1);
}

void FrontQueueLink::Pause(int ms) {
  // Sleeps on the engine's clock when there is one, otherwise on the real clock.
  if (TBase_Obmen* e = front_.Engine())
    e->GetClock().SleepMs(ms);
  else
    RealClock().SleepMs(ms);
}

// ---- questions ------------------------------------------------------------------------

namespace {

std::string QuestionText(const std::string& text, const std::string& modeWords,
                         const std::string& skipWords, bool skipLine) {
  // Each part goes on its own "\r"-separated line: the text, the retry line, the leave-mode line
  // and, optionally, the skip line.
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
  // The skip line appears only when skip words are given.
  return QuestionText(text, modeWords, skipWords, !skipWords.empty());
}

Answer RetryQuestion(Host& host, const std::string& text, const std::string& modeWords,
                     const std::string& skipWords) {
  // The Ignore button is always offered, so its line is always there to explain it.
  return host.Ask(QuestionText(text, modeWords, skipWords, true), QuestionKind::Confirmation,
                  {Answer::Yes, Answer::Cancel, Answer::Ignore});
}

Answer RetryQuestion2(Host& host, const std::string& text, const std::string& modeWords) {
  // Offers only Yes and Cancel, so the text has no skip line.
  return host.Ask(RetryQuestionText(text, modeWords, ""), QuestionKind::Confirmation,
                  {Answer::Yes, Answer::Cancel});
}

namespace {

// Both OK and ACK count as success.
bool Success(int r) { return r == rcOk || r == rcAck; }
// Only these codes use up a single try; in Put, any other failure ends the tries at once.
bool Retryable(int r) { return r == rcNak || r == rcNoParam; }

// Parameter of each writing kind.
constexpr uint16_t kWriteParams[9] = {0xF005, 0xF006, 0xF007, 0xF008, 0xF009,
                                      0xF00B, 0xF00A, 0xF004, 0xF029};

// A table as elements of `size` bytes (the last one padded with zeros).
std::vector<std::string> Elements(const std::vector<std::array<uint8_t, 4>>& cells, int size) {
  // Cuts the table's bytes into equal elements; for example, 10 bytes with size 4 give three
  // elements, the last with two zero bytes. A size below 1 counts as 1, and no cells give no
  // elements.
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
  // Group-start kinds get an empty text. Kind 5 shows its index in hex, and kind 8 splits its
  // index into task and element by 8.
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

namespace {

// The largest answer of an array read carries 240 data bytes.
constexpr int kMaxReadBytes = 240;

// Group starts are named by their parameter alone, and the other kinds by parameter and index.
std::string ElementName(uint16_t p, int kind, int index) {
  std::string s = "параметр " + IntToHex(p, 4);
  if (kind > 4) s += " индекс " + std::to_string(index);
  return s;
}

// One write of the queue: the elements of every kind, written in order, then read back and
// compared, the differing ones written again.
class QueueWriter {
 public:
  // Keeps references only, so the host, configuration, link, options and result must outlive the
  // writer.
  QueueWriter(Host& host, Task_CL& config, QueueLink& link, const QueueWriteOptions& options,
              QueueWriteResult& out)
      : host_(host), config_(config), link_(link), options_(options), out_(out) {}

  // The elements of each kind as the controller is to hold them.
  std::vector<std::string> elements[9];
  int nameChunk = 1;  // d of the short names

  // Writes kinds [firstKind, 9) that have elements; false when the write failed.
  bool WriteAll(int firstKind);
  // Reads back what was written and writes again what differs; false when it still differs
  // after the rounds allowed or could not be read.
  bool Verify(int firstKind);

  // Counts successful writes, rewrites included.
  int written = 0;
  // Progress total set by WriteQueue; Step never reports more than this.
  int total = 0;
  bool wroteNames = false;

 private:
  // Writes element i of a kind and keeps retrying until it succeeds, the user declines or the
  // write is cancelled. firstFlag tells the link that this write starts a new run.
  bool Put(int kind, int i, bool& firstFlag);
  // Reads the elements `indexes` (sorted) of a kind and adds those that differ to `differ`;
  // false when the check has to end (cancel, or a read the user gave up).
  bool Check(int kind, const std::vector<int>& indexes, std::vector<int>& differ);
  bool ReadFailed(int kind, int index, const std::string& message);
  // At least 1, so every element gets at least one attempt.
  int Budget() const { return std::max(link_.Repeats(), 1); }
  // Progress is reported at every tenth step only.
  void Step() {
    ++progress_;
    if (progress_ % 10 == 0) host_.Progress(std::min(progress_, total), total);
  }
  bool CancelNow() {
    // Host events are handled before the check, so a cancel the user has just asked for is seen.
    host_.Pump();
    if (!host_.Cancelled()) return false;
    out_.resultText = kMsgUserExit;
    return true;
  }

  Host& host_;
  Task_CL& config_;
  QueueLink& link_;
  const QueueWriteOptions& options_;
  QueueWriteResult& out_;
  // Tries left for the current element; refilled after each success and after each Yes.
  int budget_ = 1;
  int progress_ = 0;
  // Set once any name chunk is attempted, so that WriteAll closes the log with " end ".
  bool chunkLogged_ = false;
};

bool QueueWriter::Put(int kind, int i, bool& firstFlag) {
  const uint16_t p = kWriteParams[kind];
  const std::string& element = elements[kind][static_cast<size_t>(i)];
  const auto* bytes = reinterpret_cast<const uint8_t*>(element.data());
  const int n = static_cast<int>(element.size());
  for (;;) {
    if (CancelNow()) return false;
    std::string message;
    int r;
    // Group starts are whole 2-byte parameters; the other kinds are written by index.
    if (kind <= 4) {
      r = link_.WriteParameter(p, bytes, n, message);
    } else {
      if (kind == 8) {
        if (host_.LogLevel() > 0) {
          std::string log;
          ShortNameChunk(config_, i, nameChunk, &log);
          host_.Log(log, kLogFrame);
        }
        chunkLogged_ = true;
      }
      // Index 0, a gap or a failed attempt marks the write as the first of a run.
      r = link_.WriteIndexedParameter(p, static_cast<uint16_t>(i), bytes, n, i == 0 || firstFlag,
                                      message);
    }
    // After a success the tries are refilled and firstFlag is cleared, so the next consecutive
    // element continues the run.
    if (Success(r)) {
      budget_ = Budget();
      firstFlag = false;
      ++written;
      Step();
      // Pauses 150 ms after every hundredth write.
      if (written % 100 == 0) link_.Pause(150);
      if (kind == 8) wroteNames = true;
      return true;
    }
    if (r == rcCancelled || host_.Cancelled()) {
      // Cancelled while the element was on its way: no question, the user asked to stop.
      out_.resultText = kMsgUserExit;
      return false;
    }
    // The next attempt after a failure is announced as the first of a run again.
    firstFlag = true;
    if (Retryable(r))
      --budget_;
    else
      budget_ = 0;
    // For example, with 3 repeats, two NAKs and then a success take three attempts and ask no
    // question.
    if (budget_ > 0) continue;
    std::string q = "Запись параметра " + IntToHex(p, 4) + " " + WhatOf(kind, i) + " " + message +
                    "\r" + kMsgContinue;
    // Yes refills the tries and repeats the write; No records the error and stops the whole write.
    if (host_.Ask(q, QuestionKind::Confirmation, {Answer::Yes, Answer::No}) == Answer::Yes) {
      budget_ = Budget();
      continue;
    }
    out_.errorText = kMsgQueueWriteError;
    return false;
  }
}

bool QueueWriter::WriteAll(int firstKind) {
  // The tries are set once here, and firstFlag starts each kind afresh; kinds with no elements
  // write nothing.
  budget_ = Budget();
  for (int kind = firstKind; kind < 9; ++kind) {
    bool firstFlag = true;
    const int count = static_cast<int>(elements[kind].size());
    for (int i = 0; i < count; ++i)
      if (!Put(kind, i, firstFlag)) return false;
    if (kind == 8 && chunkLogged_ && host_.LogLevel() > 0) host_.Log(" end ", kLogFrame);
  }
  return true;
}

bool QueueWriter::ReadFailed(int kind, int index, const std::string& message) {
  // A read that keeps failing is offered again like a write: the check cannot be skipped.
  std::string q = "Чтение для проверки " + ElementName(kWriteParams[kind], kind, index) + " " +
                  message + "\r" + kMsgContinue;
  // Yes refills the tries, and the caller repeats the read; No records the error with the trimmed
  // message.
  if (host_.Ask(q, QuestionKind::Confirmation, {Answer::Yes, Answer::No}) == Answer::Yes) {
    budget_ = Budget();
    return true;
  }
  out_.errorText = std::string(kMsgVerifyReadFailed) +
                   ElementName(kWriteParams[kind], kind, index) + " " + Trim(message);
  return false;
}

bool QueueWriter::Check(int kind, const std::vector<int>& indexes, std::vector<int>& differ) {
  const uint16_t p = kWriteParams[kind];
  const auto& want = elements[kind];
  // The tries are refilled for each kind checked.
  budget_ = Budget();
  if (kind <= 4) {
    // A group start is a whole parameter of two bytes.
    for (;;) {
      if (CancelNow()) return false;
      std::vector<uint8_t> data;
      std::string message;
      int r = link_.ReadParameter(p, 2, data, message);
      if (r == rcCancelled || host_.Cancelled()) {
        out_.resultText = kMsgUserExit;
        return false;
      }
      // Loops until 2 bytes arrive, the tries run out and the user declines, or the read is
      // cancelled. A mismatch records index 0, the only element.
      if (Success(r) && data.size() >= 2) {
        Step();
        if (std::string(data.begin(), data.begin() + 2) != want[0]) differ.push_back(0);
        return true;
      }
      // A success with fewer than 2 bytes counts as a failed read.
      if (Success(r)) message = ResultText(rcLessData);
      if (--budget_ > 0) continue;
      if (!ReadFailed(kind, 0, message)) return false;
    }
  }
  // All elements of a kind have the same size because Elements pads the last one.
  const int size = static_cast<int>(want.front().size());
  // Elements per read: for example, size 4 gives 60, size 1 gives 240, and a size above 240 gives
  // 1.
  const int block = std::max(kMaxReadBytes / std::max(size, 1), 1);
  size_t k = 0;
  while (k < indexes.size()) {
    if (CancelNow()) return false;
    // A block from the first index not yet checked, as far as the block size and the table go.
    const int first = indexes[k];
    // The block is clipped at the end of the table; for example, 100 elements starting at 80 with
    // a block of 60 give 20. Elements in the block that are not listed are read but not compared.
    const int count = std::min(block, static_cast<int>(want.size()) - first);
    std::vector<uint8_t> data;
    std::string message;
    int got = 0;
    int r = link_.ReadElements(p, static_cast<uint16_t>(first), size, count, got, data, message);
    if (r == rcCancelled || host_.Cancelled()) {
      out_.resultText = kMsgUserExit;
      return false;
    }
    // got is clipped to the count requested and to the whole elements actually present in data.
    got = std::min({got, count, static_cast<int>(data.size()) / size});
    if (Success(r) && got <= 0) message = ResultText(rcLessData);
    if (!Success(r) || got <= 0) {
      // A failed block is read again from the same index; once the tries are used up, the user is
      // asked.
      if (--budget_ > 0) continue;
      if (!ReadFailed(kind, first, message)) return false;
      continue;
    }
    budget_ = Budget();
    // Compares each listed index that falls inside the block. Because the indexes are sorted, the
    // next read starts at the first listed index that is left.
    for (; k < indexes.size() && indexes[k] < first + got; ++k) {
      const int i = indexes[k];
      const auto* b = data.data() + static_cast<size_t>(i - first) * static_cast<size_t>(size);
      if (std::string(reinterpret_cast<const char*>(b), static_cast<size_t>(size)) !=
          want[static_cast<size_t>(i)])
        differ.push_back(i);
      Step();
    }
  }
  return true;
}

bool QueueWriter::Verify(int firstKind) {
  if (host_.LogLevel() > 0) host_.Log(kMsgVerifying, kLogConnection);
  // Everything written is checked once; after that only what had to be written again.
  std::vector<int> pending[9];
  for (int kind = firstKind; kind < 9; ++kind)
    for (int i = 0; i < static_cast<int>(elements[kind].size()); ++i) pending[kind].push_back(i);
  // Number of rewrite rounds allowed; with 0, any difference found in the first check fails the
  // write.
  const int rounds = std::max(options_.verifyRounds, 0);
  // Each round checks the pending elements, rewrites those that differ, and then checks only the
  // rewritten ones. For example, with 1 round allowed, a difference that remains after one rewrite
  // fails.
  for (int round = 0;; ++round) {
    std::vector<int> differ[9];
    bool any = false;
    for (int kind = firstKind; kind < 9; ++kind) {
      if (pending[kind].empty()) continue;
      if (!Check(kind, pending[kind], differ[kind])) return false;
      any = any || !differ[kind].empty();
    }
    if (!any) return true;
    for (int kind = firstKind; kind < 9; ++kind) {
      if (differ[kind].empty()) continue;
      // After the last round allowed, the error names the first differing element of the first
      // kind that still differs.
      if (round == rounds) {
        out_.errorText =
            kMsgVerifyMismatch + ElementName(kWriteParams[kind], kind, differ[kind][0]);
        return false;
      }
      bool firstFlag = true;
      // -2 makes the first index never count as following on from the previous one.
      int previous = -2;
      for (int i : differ[kind]) {
        if (host_.LogLevel() > 0)
          host_.Log(std::string(kMsgRewriting) + ElementName(kWriteParams[kind], kind, i),
                    kLogConnection);
        // A gap in the indexes starts a new run of writes: announce it as a first element.
        if (i != previous + 1) firstFlag = true;
        if (!Put(kind, i, firstFlag)) return false;
        previous = i;
        ++out_.elementsRewritten;
      }
    }
    // Only the elements just rewritten are checked in the next round.
    for (int kind = firstKind; kind < 9; ++kind) pending[kind] = std::move(differ[kind]);
  }
}

}  // namespace

QueueWriteResult WriteQueue(Host& host, Task_CL& config, int firstKind, QueueLink& link,
                            const QueueWriteOptions& options) {
  QueueWriteResult out;
  // Without a queue area nothing is written and the default result is returned.
  if (config.module.AreaSize(0) == 0) return out;

  // Element sizes: the first reference to each parameter decides, else the defaults.
  int sizeFlex = config.ReferencedElementSize(0xF00B, 4);
  int sizeParams = config.ReferencedElementSize(0xF00A, 4);
  int sizeQueue = config.ReferencedElementSize(0xF004, 4);
  bool failed = false;

  // A full write first reads the module number from 0xF000 and then runs CheckImage; a failure
  // here skips the writing but still leads to the question about clearing.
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
    // For names only, the merged image is built without the checks, and only the names elements
    // are filled below.
    BuildImage(config, true);
  }

  QueueWriter writer(host, config, link, options, out);
  // Names are written only when the configuration has the names parameter and at least one user
  // task.
  const bool names = config.hasShortNames && config.UserTaskCount() > 0;
  writer.nameChunk = ShortNameChunkSize(config);
  if (!failed) {
    if (firstKind != kWriteShortNamesOnly) {
      for (int kind = 0; kind <= 4; ++kind) {
        uint16_t v = GroupStart(config, kind);
        // Each group start becomes a single 2-byte element, little-endian.
        writer.elements[kind] = {
            std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}};
      }
      // An empty descriptor or parameter table is not written at all; the queue always has
      // its terminator.
      writer.elements[5] = Elements(config.image.flex, sizeFlex);
      writer.elements[6] = Elements(config.image.params, sizeParams);
      writer.elements[7] = Elements(config.image.queue, sizeQueue);
    }
    // After the queue the names follow only when there are tasks and a names parameter.
    if (names) {
      int chunks = ShortNameChunkCount(config, writer.nameChunk);
      for (int i = 0; i < chunks; ++i)
        writer.elements[8].push_back(ShortNameChunk(config, i, writer.nameChunk));
    }
    int count = 0;
    for (auto& e : writer.elements) count += static_cast<int>(e.size());
    // With verification each element also gets one step when it is first checked, so the total is
    // doubled.
    writer.total = options.verify ? 2 * count : count;
  }

  host.Progress(0, writer.total);
  // Kinds below firstKind are neither written nor verified.
  if (!failed) failed = !writer.WriteAll(firstKind);
  if (!failed && options.verify) failed = !writer.Verify(firstKind);
  out.elementsWritten = writer.written;
  // On failure the user chooses between a failed result and clearing the queue; the result text
  // falls back to the error text.
  if (failed) {
    out.result = kQueueWriteFailed;
    if (host.Ask(kMsgClearQueue, QuestionKind::Confirmation, {Answer::Yes, Answer::No}) ==
        Answer::Yes)
      out.result = kQueueWriteClear;
    if (out.resultText.empty()) out.resultText = out.errorText;
    return out;
  }
  host.Progress(writer.total, writer.total);
  // The text says whether only the names, the queue with the names, or the queue alone was
  // written.
  if (firstKind == kWriteShortNamesOnly)
    out.resultText = kMsgNamesWritten;
  else if (writer.wroteNames)
    out.resultText = kMsgQueueAndNamesWritten;
  else
    out.resultText = kMsgQueueWritten;
  // The configuration is marked unmodified only after a full success.
  config.modified = false;
  return out;
}

bool WriteQueueIdentifier(Host& host, Task_CL& config, QueueLink& link, std::string& message,
                          const std::function<void()>& beforeSecondTry) {
  message.clear();
  // Without a checksum parameter there is nothing to write, and the call succeeds.
  if (!config.hasChecksum) return true;
  config.ComputeChecksum();
  const auto cell = config.ChecksumCells(1)[0];
  // A non-negative element selects an indexed write and read at index 0; otherwise the whole
  // parameter is used.
  const bool indexed = config.checksumElement >= 0;
  // At most twice; each write is read back, since a receipt does not say which request it
  // answers.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // The hook runs only before the second attempt.
    if (attempt > 0 && beforeSecondTry) beforeSecondTry();
    if (host.Cancelled()) {
      message = kMsgUserExit;
      return false;
    }
    int r = indexed ? link.WriteIndexedParameter(kParamChecksum, 0, cell.data(), 4, true, message)
                    : link.WriteParameter(kParamChecksum, cell.data(), 4, message);
    if (host.LogLevel() > 0) host.Log(std::string(kMsgQueueIdWrite) + message, kLogConnection);
    // A failed write or read-back moves on to the next attempt, keeping the link's message.
    if (!Success(r)) continue;
    std::vector<uint8_t> data;
    int got = 0;
    r = indexed ? link.ReadElements(kParamChecksum, 0, 4, 1, got, data, message)
                : link.ReadParameter(kParamChecksum, 4, data, message);
    if (!Success(r)) continue;
    // Only the first four bytes read are compared with the cell.
    if (data.size() >= 4 && std::equal(cell.begin(), cell.end(), data.begin())) {
      message.clear();
      return true;
    }
    // The mismatch text carries over into the final message if the second attempt also fails.
    message = std::string(kMsgVerifyMismatch) + ElementName(kParamChecksum, indexed ? 5 : 0, 0);
  }
  message = std::string(kMsgQueueIdWrite) + Trim(message);
  return false;
}

// ---- reading --------------------------------------------------------------------------

QueueReadResult ReadQueue(Host& host, Task_CL& config, QueueLink& link) {
  QueueReadResult out;
  // Reading order: group starts 5..1, then the queue, the parameter table, the descriptor table
  // and the names; this matches the ReadBackKind values, unlike the order used for writing.
  static constexpr uint16_t kReadParams[9] = {0xF005, 0xF006, 0xF007, 0xF008, 0xF009,
                                              0xF004, 0xF00A, 0xF00B, 0xF029};
  // 2 bytes for group starts, 4 for the tables, 1 for the names.
  static constexpr int kDefaultSizes[9] = {2, 2, 2, 2, 2, 4, 4, 4, 1};
  int sizes[9], counts[9];
  for (int k = 0; k < 9; ++k) {
    // Sizes and counts are taken from the template before BeginReadBack drops its user tasks; a
    // count of zero or below means the table length is unknown.
    sizes[k] = std::max(config.ReferencedElementSize(kReadParams[k], kDefaultSizes[k]), 1);
    counts[k] = config.ReferencedElementCount(kReadParams[k], -1);
    if (counts[k] <= 0) counts[k] = -1;  // not known
  }
  BeginReadBack(config);
  // Only what the reading itself finds counts (the template may carry findings of its own).
  size_t firstMessage = config.messages.size();
  // Clamped to the current size of the list, so the slice below stays valid.
  auto messagesSince = [&] { return std::min(firstMessage, config.messages.size()); };
  host.Progress(0, 100);
  // Elements per read; it becomes 8 after the first names chunk.
  int block = 15;
  bool failed = false;
  std::string errorText;
  bool anythingRead = false;
  int steps = 0;
  std::string firstSkipped;

  for (int kind = 0; kind < 9 && !failed; ++kind) {
    uint16_t p = kReadParams[kind];
    // The names come last, so leaving the loop here ends the reading.
    if (kind == 8 && !(config.hasShortNames && config.UserTaskCount() > 0)) break;
    if (kind <= 4) {
      host.Pump();
      if (host.Cancelled()) {
        errorText = kMsgUserExit;
        failed = true;
        break;
      }
      // A group start that cannot be read is asked about like any other element: passing
      // over it would move the tasks into other groups without a word.
      std::vector<uint8_t> data;
      std::string message;
      int r;
      // Retries until 2 bytes arrive, the read is cancelled or the user declines.
      for (;;) {
        if (host.LogLevel() > 1)
          host.Log(IntToHex(p, 4) + " ind7a=" + std::to_string(kind) + " ind1=0", kLogFrame);
        data.clear();
        r = link.ReadParameter(p, 2, data, message);
        if (r == rcCancelled || host.Cancelled()) {
          errorText = kMsgUserExit;
          failed = true;
          break;
        }
        if (Success(r) && data.size() >= 2) break;
        if (Success(r)) message = ResultText(rcLessData);
        Answer a = RetryQuestion2(host, std::string(kMsgReadError) + kMsgParameter + IntToHex(p, 4),
                                  kMsgReadQueueMode);
        if (a == Answer::Yes) {
          host.Pump();
          continue;
        }
        errorText = message.empty() ? ResultText(r) : message;
        failed = true;
        break;
      }
      if (failed) break;
      // Exactly two bytes are passed on; each group start is a single element, so the result is
      // not needed.
      data.resize(2);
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
      // A known count stops at the table's end; otherwise ReadBackCell or StoreShortNameChunk
      // decides when a table is complete.
      if (count > 0 && index >= count) break;  // the controller's table ends here
      if (index > 0xFFFF) break;
      int want = block;
      // Single elements are read when the count is unknown, in block mode 10, or for the first
      // names chunk. For example, a known count of 20 with block 15 is read as 15 and then 5.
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
      // A failed or empty read asks the user; only the names question offers Ignore.
      if (!Success(r) || got <= 0) {
        Answer a;
        if (kind == 8)
          a = RetryQuestion(host, std::string(kMsgReadError) + kMsgTaskNamesOf, kMsgReadQueueMode,
                            kMsgReadQueueSkip);
        else
          a = RetryQuestion2(host, std::string(kMsgReadError) + kMsgParameter + IntToHex(p, 4),
                             kMsgReadQueueMode);
        if (a == Answer::Yes) continue;
        // Only the names offer Ignore; a table element cannot be passed over.
        if (a != Answer::Ignore || kind != 8) {
          errorText = message.empty() ? ResultText(r) : message;
          failed = true;
          break;
        }
        // Skipped: the element goes on empty, and the result says so.
        if (out.skipped++ == 0)
          firstSkipped = "параметр " + IntToHex(p, 4) + " индекс " + std::to_string(index);
        // A skipped element counts as one element of zeros.
        data.assign(static_cast<size_t>(size), 0);
        got = 1;
      }
      if (kind == 8 && firstChunk) {
        firstChunk = false;
        block = 8;
      }
      // Elements are passed on in order until the consumer reports the table complete; the rest of
      // the block is dropped.
      for (int e = 0; e < got && more; ++e) {
        const uint8_t* b = data.data() + static_cast<size_t>(e) * size;
        if (kind == 8) {
          std::string log;
          // The names element size serves as the chunk size d.
          more = StoreShortNameChunk(config, index, size, b, static_cast<size_t>(size),
                                     host.LogLevel() > 1 ? &log : nullptr);
          if (!log.empty()) host.Log(log, kLogFrame);
        } else {
          more = ReadBackCell(config, kind, b, static_cast<size_t>(size));
        }
        anythingRead = true;
        ++index;
        // The progress value wraps every 100 steps.
        if (++steps % 10 == 0) host.Progress(steps % 100, 100);
      }
    }
  }
  (void)anythingRead;

  std::string note;
  // Only the messages added during this reading are considered.
  std::vector<std::string> messages(config.messages.begin() + static_cast<long>(messagesSince()),
                                    config.messages.end());
  // Without new messages, an empty result means no queue. With messages, they are logged, the
  // tasks read are dropped, and the result speaks of unknown tasks.
  if (messages.empty()) {
    note = kMsgNoQueue;
  } else {
    for (auto& m : messages) host.Log(m, kLogConnection);
    config.DeleteUserTasks();
    note = kMsgUnknownTasks;
  }
  // A failure returns its error text with ok left false.
  if (failed) {
    out.resultText = errorText;
    return out;
  }
  out.ok = true;
  // ok is true even when no task was read; the note then explains why.
  if (config.UserTaskCount() == 0) {
    out.resultText = note;
  } else {
    out.resultText = kMsgDone;
    // The names text reports either success or a missing names parameter.
    out.shortNamesText = config.hasShortNames
                             ? std::string(kMsgDone)
                             : std::string(kMsgNoParameter) + "\"" + kMsgTaskNames + "\"";
  }
  if (out.skipped > 0) {
    // What was skipped is not what the controller holds: the names read are incomplete.
    out.partialText = std::string(kMsgReadSkipped) + std::to_string(out.skipped) +
                      " (первый: " + firstSkipped + ")";
    // The same partial text replaces the names text.
    out.shortNamesText = out.partialText;
  }
  return out;
}

}  // namespace ctl
