// The queue transfer: scripted links for the question and budget rules, and the real
// exchange engine against the simulated controller for round trips, faults and cancel.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>

#include "QueueTransferSim.h"
#include "comm/Comport.h"
#include "comm/IpTransport.h"
#include "comm/Link.h"
#include "library/LibraryFiles.h"
#include "model/MemoryImage.h"
#include "model/QueueTransfer.h"
#include "model/TaskQueue.h"
#include "platform/Files.h"
#include "platform/Text.h"
#include "sim/SimLine.h"

namespace ctl {
namespace {

const std::string kLib = std::string(CTL_BIN_DIR) + "/RE-D9/";
const uint16_t kTypes[] = {0x06C0, 0x06C5, 0x06C8, 0x06C9, 0x1108};

bool LibraryReady() {
  static bool ok = [] {
    std::string m;
    return DirectoryExists(kLib) && SharedLibrary().Open(1, kLib, m);
  }();
  return ok;
}

#define REQUIRE_LIBRARY()                                                  \
  if (!LibraryReady()) GTEST_SKIP() << "sample library not built: " << kLib

// A configuration of a type with one task of every task algorithm the type has, each
// parameter filled: references to flexible numbers in their default areas, values, texts.
std::unique_ptr<Task_CL> MakeConfig(TSpisAlg& algs, uint16_t type, int copies = 1) {
  auto c = std::make_unique<Task_CL>(type, false, &algs, "", kLib + "TASK/", kLib + "MOD/",
                                     kLib + "ALG/");
  uint16_t flexible = c->module.FirstFlexibleNumber();
  int made = 0;
  for (int k = 0; k < copies; ++k) {
    for (uint16_t alg : {0x1920, 0x1930, 0x1931, 0x1932, 0x1940, 0x1950, 0x1951, 0x1952, 0x1953,
                         0x1960, 0x1970}) {
      if (!c->module.HasAlgorithm(alg)) continue;
      const TAlgoritms* a = c->module.Algorithm(alg);
      uint8_t group = static_cast<uint8_t>(std::min<int>(a->GroupCount(), 5));
      int t = c->AddTask(alg, static_cast<uint8_t>(kTaskUserBit | (group << 1)), -1);
      if (t < 0) continue;
      for (int pos = 0; pos < a->ParamCount(); ++pos) {
        const TAlgParam* p = a->Param(pos);
        if (p->reference) {
          c->SetParam(t, pos, flexible++, 0xFFFF, 0xFFFF, "", "");
        } else if (p->text) {
          c->SetParam(t, pos, 0, 0, 0xFFFF, "", "");
          TParam* task = c->Task(t);
          c->SetText(*task, "текст " + std::to_string(pos), task->FindEntry(p->internalNumber));
        } else {
          c->SetParam(t, pos, static_cast<uint16_t>(0x1100 + pos), 0x0022, 0xFFFF, "", "");
        }
      }
      c->Task(t)->shortName = "Зд" + std::to_string(++made);
    }
  }
  return c;
}

// ---- a scripted link --------------------------------------------------------------------

// Keeps what is written, answers reads from it, and gives scripted result codes first.
class ScriptLink : public QueueLink {
 public:
  std::deque<int> writeScript;  // results of the next write calls (then success)
  std::deque<int> readScript;   // results of the next element reads
  int repeats = 3;
  uint16_t moduleType = 0x06C8;
  int writes = 0;
  std::vector<std::string> calls;
  std::map<uint16_t, std::map<int, std::string>> store;
  std::function<void(int)> onWrite;

  // The queue's parameters exist in the controller even before anything is written.
  ScriptLink() {
    for (uint16_t p : {0xF004, 0xF00A, 0xF00B, 0xF029}) store[p];
  }

  int ReadParameter(uint16_t p, int length, std::vector<uint8_t>& data,
                    std::string& message) override {
    calls.push_back("R " + IntToHex(p, 4));
    if (p == 0xF000) {
      data = {static_cast<uint8_t>(moduleType), static_cast<uint8_t>(moduleType >> 8)};
      return Result(0, message);
    }
    auto it = store.find(p);
    if (it == store.end()) return Result(rcNoParam, message);
    std::string b = it->second[0];
    data.assign(b.begin(), b.end());
    data.resize(static_cast<size_t>(length), 0);
    return Result(0, message);
  }
  int WriteParameter(uint16_t p, const uint8_t* d, int n, std::string& message) override {
    return Write(p, 0, d, n, false, message);
  }
  int WriteIndexedParameter(uint16_t p, uint16_t index, const uint8_t* d, int n, bool lockFirst,
                            std::string& message) override {
    return Write(p, index, d, n, lockFirst, message);
  }
  int ReadElements(uint16_t p, uint16_t first, int size, int count, int& got,
                   std::vector<uint8_t>& data, std::string& message) override {
    calls.push_back("A " + IntToHex(p, 4) + " " + std::to_string(first) + " " +
                    std::to_string(count));
    got = 0;
    data.clear();
    if (!readScript.empty()) {
      int r = readScript.front();
      readScript.pop_front();
      if (r != 0) return Result(r, message);
    }
    auto it = store.find(p);
    if (it == store.end()) return Result(rcNoParam, message);
    for (int i = 0; i < count; ++i) {
      std::string b = it->second.count(first + i) ? it->second[first + i] : std::string(size, '\xFF');
      b.resize(static_cast<size_t>(size), '\0');
      data.insert(data.end(), b.begin(), b.end());
      ++got;
    }
    return Result(0, message);
  }
  int Repeats() const override { return repeats; }
  void Pause(int) override {}

 private:
  int Result(int r, std::string& message) {
    message = ResultText(r);
    return r;
  }
  int Write(uint16_t p, int index, const uint8_t* d, int n, bool lockFirst, std::string& message) {
    calls.push_back("W " + IntToHex(p, 4) + " " + std::to_string(index) + (lockFirst ? " L" : ""));
    if (onWrite) onWrite(writes);
    ++writes;
    if (!writeScript.empty()) {
      int r = writeScript.front();
      writeScript.pop_front();
      if (r != 0 && r != rcAck) return Result(r, message);
    }
    store[p][index] = std::string(reinterpret_cast<const char*>(d), static_cast<size_t>(n));
    return Result(0, message);
  }
};

// A host that answers from a script and records the questions.
class ScriptHost : public Host {
 public:
  std::deque<Answer> answers;
  std::vector<std::string> questions;
  std::vector<std::vector<Answer>> buttons;
  std::vector<std::string> log;
  bool cancel = false;
  int logLevel = 0;
  Answer fallback = Answer::None;

  Answer Ask(std::string_view text, QuestionKind, const std::vector<Answer>& b) override {
    questions.emplace_back(text);
    buttons.push_back(b);
    if (answers.empty()) return fallback;
    Answer a = answers.front();
    answers.pop_front();
    return a;
  }
  void Log(std::string_view text, int) override { log.emplace_back(text); }
  int LogLevel() const override { return logLevel; }
  bool Cancelled() const override { return cancel; }
};

// The image cells of a configuration as one byte string per table.
struct Tables {
  std::string queue, params, flex;
  std::array<uint16_t, 5> starts{};
  bool operator==(const Tables&) const = default;
};
Tables TablesOf(Task_CL& c) {
  BuildImage(c, true);
  return {CellBytes(c.image.queue), CellBytes(c.image.params), CellBytes(c.image.flex),
          c.groupStarts};
}

// ---- budget, questions and texts on a scripted link -----------------------------------

TEST(QueueTransferScript, EmptyConfigurationWritesStartsAndTerminatorOnly) {
  REQUIRE_LIBRARY();
  TSpisAlg algs;
  auto c = MakeConfig(algs, 0x06C8, 0);
  ScriptLink link;
  ScriptHost host;
  QueueWriteResult r = WriteQueue(host, *c, kWriteAll, link);
  EXPECT_EQ(r.result, kQueueWriteDone);
  EXPECT_EQ(r.resultText, kMsgQueueWritten);
  // Then everything written is read back before the write counts as done.
  std::vector<std::string> expect = {"R F000",   "W F005 0",   "W F006 0",  "W F007 0", "W F008 0",
                                     "W F009 0", "W F004 0 L", "R F005",    "R F006",   "R F007",
                                     "R F008",   "R F009",     "A F004 0 1"};
  EXPECT_EQ(link.calls, expect);
  for (uint16_t p = 0xF005; p <= 0xF009; ++p) EXPECT_EQ(link.store[p][0], std::string(2, '\0'));
  EXPECT_EQ(link.store[0xF004][0], std::string(4, '\xFF'));
  EXPECT_TRUE(host.questions.empty());
}

TEST(QueueTransferScript, BudgetQuestionAndClearQuestion) {
  REQUIRE_LIBRARY();
  TSpisAlg algs;
  struct Case {
    const char* name;
    std::vector<int> script;
    std::vector<Answer> answers;
    int result;
    int questions;
  } cases[] = {
      // Three refusals use up a budget of 3: the question comes after the third.
      {"nak-refused", {14, 14, 14}, {Answer::No, Answer::No}, kQueueWriteFailed, 2},
      {"nak-refused-clear", {14, 14, 14}, {Answer::No, Answer::Yes}, kQueueWriteClear, 2},
      {"nak-repeated", {14, 14, 14, 14}, {Answer::Yes}, kQueueWriteDone, 1},
      {"two-naks", {14, 17}, {}, kQueueWriteDone, 0},  // within the budget: no question
      {"ack-is-success", {13, 13, 13, 13}, {}, kQueueWriteDone, 0},
      {"no-answer-at-once", {1}, {Answer::Yes}, kQueueWriteDone, 1},  // budget emptied
      {"host-cannot-ask", {2}, {}, kQueueWriteFailed, 2},
  };
  for (const auto& cs : cases) {
    auto c = MakeConfig(algs, 0x06C8);
    ScriptLink link;
    link.writeScript.assign(cs.script.begin(), cs.script.end());
    ScriptHost host;
    host.answers.assign(cs.answers.begin(), cs.answers.end());
    QueueWriteResult r = WriteQueue(host, *c, kWriteAll, link);
    EXPECT_EQ(r.result, cs.result) << cs.name;
    ASSERT_EQ(static_cast<int>(host.questions.size()), cs.questions) << cs.name;
    if (cs.questions > 0) {
      EXPECT_EQ(host.questions[0].rfind("Запись параметра F005  ", 0), 0u) << host.questions[0];
      EXPECT_NE(host.questions[0].find("\rПродолжить?"), std::string::npos);
      EXPECT_EQ(host.buttons[0], (std::vector<Answer>{Answer::Yes, Answer::No}));
    }
    if (cs.result != kQueueWriteDone) {
      EXPECT_EQ(host.questions.back(), kMsgClearQueue) << cs.name;
      EXPECT_EQ(r.errorText, kMsgQueueWriteError) << cs.name;
      EXPECT_EQ(r.resultText, kMsgQueueWriteError) << cs.name;
    } else {
      EXPECT_EQ(r.resultText, kMsgQueueAndNamesWritten) << cs.name;
      EXPECT_FALSE(c->modified);
    }
  }
}

TEST(QueueTransferScript, RepeatAfterFailureSetsTheFirstElementFlag) {
  REQUIRE_LIBRARY();
  TSpisAlg algs;
  auto c = MakeConfig(algs, 0x06C8);
  ScriptLink link;
  // Fail the third element of the descriptor table once.
  link.onWrite = [&](int n) {
    if (n == 7) link.writeScript = {14};
  };
  ScriptHost host;
  ASSERT_EQ(WriteQueue(host, *c, kWriteAll, link).result, kQueueWriteDone);
  // R F000, five starts, then F00B 0 L, F00B 1, F00B 2 (fails), F00B 2 L again.
  ASSERT_GT(link.calls.size(), 10u);
  EXPECT_EQ(link.calls[6], "W F00B 0 L");
  EXPECT_EQ(link.calls[7], "W F00B 1");
  EXPECT_EQ(link.calls[8], "W F00B 2");
  EXPECT_EQ(link.calls[9], "W F00B 2 L");
  EXPECT_EQ(link.calls[10], "W F00B 3");
}

TEST(QueueTransferScript, WhatTheQuestionNamesPerKind) {
  REQUIRE_LIBRARY();
  TSpisAlg algs;
  auto c = MakeConfig(algs, 0x06C8);
  BuildImage(*c, true);
  int flex = static_cast<int>(c->image.flex.size());
  int params = static_cast<int>(c->image.params.size());
  int queue = static_cast<int>(c->image.queue.size());
  struct Case {
    int failAt;  // ordinal of the write call that fails
    const char* text;
  } cases[] = {
      {5 + 1, "Запись параметра F00B таблица размещения гибких параметров, индекс 1 "},
      {5 + flex + 2, "Запись параметра F00A таблица описателей гибких параметров, индекс 2 "},
      {5 + flex + params + 1, "Запись параметра F004 таблица описателей задач индекс 1 "},
      {5 + flex + params + queue + 9, "Запись параметра F029 коротких имен - задача 1 элемент 1 "},
  };
  for (const auto& cs : cases) {
    auto cc = MakeConfig(algs, 0x06C8);
    ScriptLink link;
    link.onWrite = [&](int n) {
      if (n == cs.failAt) link.writeScript = {1};
    };
    ScriptHost host;
    host.answers = {Answer::Yes};
    ASSERT_EQ(WriteQueue(host, *cc, kWriteAll, link).result, kQueueWriteDone);
    ASSERT_EQ(host.questions.size(), 1u);
    EXPECT_EQ(host.questions[0].rfind(cs.text, 0), 0u) << host.questions[0];
  }
}

TEST(QueueTransferScript, FailedModuleReadAndFailedImageCheck) {
  REQUIRE_LIBRARY();
  TSpisAlg algs;
  {
    // The module type cannot be read: nothing is written and the error is the reason.
    auto c = MakeConfig(algs, 0x06C8);
    struct NoType : ScriptLink {
      int ReadParameter(uint16_t, int, std::vector<uint8_t>&, std::string& m) override {
        m = ResultText(rcNoAnswer);
        return rcNoAnswer;
      }
    } link;
    ScriptHost host;
    QueueWriteResult r = WriteQueue(host, *c, kWriteAll, link);
    EXPECT_EQ(r.result, kQueueWriteFailed);
    EXPECT_EQ(r.errorText, ResultText(rcNoAnswer));
    EXPECT_EQ(r.resultText, ResultText(rcNoAnswer));
    EXPECT_EQ(link.writes, 0);
  }
  {
    // A queue larger than the module's area is refused with the image check's text.
    auto c = MakeConfig(algs, 0x06C0, 40);
    ScriptLink link;
    link.moduleType = 0x06C0;
    ScriptHost host;
    QueueWriteResult r = WriteQueue(host, *c, kWriteAll, link);
    EXPECT_EQ(r.result, kQueueWriteFailed);
    EXPECT_NE(r.resultText.find(kMsgQueueNotWritten), std::string::npos) << r.resultText;
    EXPECT_EQ(link.writes, 0);
  }
}

TEST(QueueTransferScript, CancelLeavesAClearText) {
  REQUIRE_LIBRARY();
  TSpisAlg algs;
  auto c = MakeConfig(algs, 0x06C9);
  ScriptLink link;
  ScriptHost host;
  link.onWrite = [&](int n) {
    if (n == 20) host.cancel = true;
  };
  host.answers = {Answer::No};
  QueueWriteResult r = WriteQueue(host, *c, kWriteAll, link);
  EXPECT_EQ(r.result, kQueueWriteFailed);
  EXPECT_EQ(r.resultText, kMsgUserExit);
  EXPECT_EQ(link.writes, 21);
  EXPECT_EQ(host.questions, std::vector<std::string>{kMsgClearQueue});

  // Cancelled while an element is on the wire: no retry question, the same text.
  auto c2 = MakeConfig(algs, 0x06C9);
  ScriptLink l2;
  ScriptHost h2;
  l2.onWrite = [&](int n) {
    if (n == 10) {
      h2.cancel = true;
      l2.writeScript = {rcCancelled};
    }
  };
  QueueWriteResult r2 = WriteQueue(h2, *c2, kWriteAll, l2);
  EXPECT_EQ(r2.resultText, kMsgUserExit);
  EXPECT_EQ(h2.questions, std::vector<std::string>{kMsgClearQueue});

  // Reading stops the same way.
  auto back = MakeConfig(algs, 0x06C9, 0);
  ScriptHost rh;
  rh.cancel = true;
  QueueReadResult rr = ReadQueue(rh, *back, link);
  EXPECT_FALSE(rr.ok);
  EXPECT_EQ(rr.resultText, kMsgUserExit);
}

TEST(QueueTransferScript, ShortNamesOnlyAndTypeWithoutNames) {
  REQUIRE_LIBRARY();
  TSpisAlg algs;
  auto c = MakeConfig(algs, 0x06C9);
  ScriptLink link;
  ScriptHost host;
  host.logLevel = 3;
  QueueWriteResult r = WriteQueue(host, *c, kWriteShortNamesOnly, link);
  EXPECT_EQ(r.result, kQueueWriteDone);
  EXPECT_EQ(r.resultText, kMsgNamesWritten);
  // The names are written, then read back in one block.
  int writes = 0;
  for (auto& call : link.calls) {
    EXPECT_NE(call.find(" F029 "), std::string::npos) << call;
    writes += call.rfind("W ", 0) == 0;
  }
  ASSERT_EQ(link.calls.back(), "A F029 0 " + std::to_string(writes));
  // With the log shown, one line per chunk, the end mark and the check.
  ASSERT_EQ(host.log.size(), static_cast<size_t>(writes) + 2);
  EXPECT_EQ(host.log[0].rfind("index=0", 0), 0u) << host.log[0];
  EXPECT_EQ(host.log[static_cast<size_t>(writes)], " end ");
  EXPECT_EQ(host.log.back(), kMsgVerifying);
  host.logLevel = 0;

  // 06C0 has no short-names parameter: writing ends after the queue.
  auto old = MakeConfig(algs, 0x06C0);
  ASSERT_FALSE(old->hasShortNames);
  ScriptLink ol;
  ol.moduleType = 0x06C0;
  r = WriteQueue(host, *old, kWriteAll, ol);
  EXPECT_EQ(r.resultText, kMsgQueueWritten);
  EXPECT_TRUE(ol.store[0xF029].empty());
  // Reading it back ends after the descriptor table and says the names are absent.
  auto back = MakeConfig(algs, 0x06C0, 0);
  QueueReadResult rr = ReadQueue(host, *back, ol);
  ASSERT_TRUE(rr.ok) << rr.resultText;
  EXPECT_EQ(rr.resultText, kMsgDone);
  EXPECT_EQ(rr.shortNamesText, "отсутствует параметр \"названия задач\"");
  for (auto& call : ol.calls) EXPECT_EQ(call.find("F029"), std::string::npos) << call;
  EXPECT_EQ(TablesOf(*back), TablesOf(*old));
}

TEST(QueueTransferScript, ReadQuestionsAnsweredEachWay) {
  REQUIRE_LIBRARY();
  TSpisAlg algs;
  auto c = MakeConfig(algs, 0x06C8);
  ScriptLink link;
  ScriptHost wh;
  ASSERT_EQ(WriteQueue(wh, *c, kWriteAll, link).result, kQueueWriteDone);
  Tables original = TablesOf(*c);

  const std::string paramQuestion = RetryQuestionText(
      "Возникла ошибка при чтении параметра F004", "Чтение очереди задач", "");
  EXPECT_EQ(paramQuestion,
            "Возникла ошибка при чтении параметра F004\rПовторить команду (Да/Yes)\r"
            "Выйти из режима Чтение очереди задач (Отмена/Cancel)");
  {
    // The three-button question keeps its Ignore line even without skip words.
    ScriptHost host;
    host.answers = {Answer::Ignore};
    EXPECT_EQ(RetryQuestion(host, "Ошибка", "Чтение", ""), Answer::Ignore);
    ASSERT_EQ(host.questions.size(), 1u);
    EXPECT_EQ(host.questions[0],
              "Ошибка\rПовторить команду (Да/Yes)\rВыйти из режима Чтение (Отмена/Cancel)\r"
              "Пропустить команду и продолжить  (Игнорировать/Ignore)");
  }
  {
    // Yes repeats the read: the result is the same as without the failure.
    link.readScript = {rcNoAnswer};
    ScriptHost host;
    host.answers = {Answer::Yes};
    auto back = MakeConfig(algs, 0x06C8, 0);
    QueueReadResult r = ReadQueue(host, *back, link);
    ASSERT_TRUE(r.ok) << r.resultText;
    ASSERT_EQ(host.questions.size(), 1u);
    EXPECT_EQ(host.questions[0], paramQuestion);
    EXPECT_EQ(host.buttons[0], (std::vector<Answer>{Answer::Yes, Answer::Cancel}));
    EXPECT_EQ(TablesOf(*back), original);
  }
  {
    // Cancel leaves with the exchange's text.
    link.readScript = {rcNoAnswer};
    ScriptHost host;
    host.answers = {Answer::Cancel};
    auto back = MakeConfig(algs, 0x06C8, 0);
    QueueReadResult r = ReadQueue(host, *back, link);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.resultText, ResultText(rcNoAnswer));
  }
  {
    // The names question has the third button; Ignore passes an empty chunk and goes on.
    int skip = 0;
    for (auto& call : link.calls) (void)call;
    ScriptHost host;
    // Fail the first short-name read: every table read before it succeeds.
    auto back = MakeConfig(algs, 0x06C8, 0);
    struct FailNames : ScriptLink {
    } ;
    ScriptLink names = link;
    names.calls.clear();
    names.readScript.clear();
    struct Wrap : QueueLink {
      ScriptLink& in;
      bool failed = false;
      explicit Wrap(ScriptLink& l) : in(l) {}
      int ReadParameter(uint16_t p, int l, std::vector<uint8_t>& d, std::string& m) override {
        return in.ReadParameter(p, l, d, m);
      }
      int WriteParameter(uint16_t p, const uint8_t* d, int n, std::string& m) override {
        return in.WriteParameter(p, d, n, m);
      }
      int WriteIndexedParameter(uint16_t p, uint16_t i, const uint8_t* d, int n, bool f,
                                std::string& m) override {
        return in.WriteIndexedParameter(p, i, d, n, f, m);
      }
      int ReadElements(uint16_t p, uint16_t first, int size, int count, int& got,
                       std::vector<uint8_t>& data, std::string& m) override {
        if (p == 0xF029 && !failed) {
          failed = true;
          got = 0;
          m = ResultText(rcNoAnswer);
          return rcNoAnswer;
        }
        return in.ReadElements(p, first, size, count, got, data, m);
      }
      int Repeats() const override { return 3; }
    } wrap(names);
    host.answers = {Answer::Ignore};
    QueueReadResult r = ReadQueue(host, *back, wrap);
    ASSERT_TRUE(r.ok) << r.resultText;
    ASSERT_EQ(host.questions.size(), 1u);
    EXPECT_EQ(host.questions[0],
              "Возникла ошибка при чтении названий задач\rПовторить команду (Да/Yes)\r"
              "Выйти из режима Чтение очереди задач (Отмена/Cancel)\r"
              "Пропустить команду и продолжить чтение оч.задач (Игнорировать/Ignore)");
    EXPECT_EQ(host.buttons[0],
              (std::vector<Answer>{Answer::Yes, Answer::Cancel, Answer::Ignore}));
    EXPECT_EQ(TablesOf(*back), original);
    // Skipped: the result says so and names the element.
    EXPECT_EQ(r.skipped, 1);
    EXPECT_EQ(r.partialText, std::string(kMsgReadSkipped) + "1 (первый: параметр F029 индекс 0)");
    // The first name lost its first character; the others came back whole.
    ASSERT_GE(back->UserTaskCount(), 2);
    int first = back->FirstUserTask();
    EXPECT_NE(back->Task(first)->shortName, c->Task(first)->shortName);
    EXPECT_EQ(Trim(back->Task(first + 1)->shortName), c->Task(first + 1)->shortName);
    (void)skip;
  }
}

TEST(QueueTransferScript, ReadOfAnEmptyQueue) {
  REQUIRE_LIBRARY();
  TSpisAlg algs;
  auto c = MakeConfig(algs, 0x06C5, 0);
  ScriptLink link;
  link.moduleType = 0x06C5;
  ScriptHost host;
  ASSERT_EQ(WriteQueue(host, *c, kWriteAll, link).result, kQueueWriteDone);
  auto back = MakeConfig(algs, 0x06C5, 0);
  QueueReadResult r = ReadQueue(host, *back, link);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.resultText, kMsgNoQueue);
  EXPECT_EQ(back->UserTaskCount(), 0);
}

TEST(QueueTransferScript, UnknownTasksAreDroppedWithANote) {
  REQUIRE_LIBRARY();
  TSpisAlg algs;
  // A queue of 06C9 holds Orvel-17 tasks, which 06C8 does not know.
  auto c = MakeConfig(algs, 0x06C9);
  ScriptLink link;
  link.moduleType = 0x06C9;
  ScriptHost host;
  ASSERT_EQ(WriteQueue(host, *c, kWriteAll, link).result, kQueueWriteDone);
  auto back = MakeConfig(algs, 0x06C8, 0);
  QueueReadResult r = ReadQueue(host, *back, link);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.resultText, kMsgUnknownTasks);
  EXPECT_EQ(back->UserTaskCount(), 0);
  bool logged = false;
  for (auto& line : host.log)
    if (line.find("В описании модуля отсутствует алгоритм с внутренним номером") != std::string::npos)
      logged = true;
  EXPECT_TRUE(logged);
}

// ---- the real engine against the simulated controller ---------------------------------

// The carriers the engine can use: each with its own transport code over the simulated line.
using Carrier = testing::SimCarrier;

struct SimRig {
  FakeClock clock;
  sim::SimBus bus{&clock};
  std::unique_ptr<sim::SimLine> line;
  std::unique_ptr<TCustomLink> link;
  PortFactory ports;
  std::unique_ptr<TBase_Obmen> engine;
  testing::SimBytePort* port = nullptr;

  SimRig(const Task_CL& config, uint16_t type, Carrier carrier = Carrier::Tcp, int repeats = 3) {
    sim::SimControllerOptions o;
    o.nnum = 1;
    o.identity.type = type;
    o.initialMode = 0x81;
    sim::SimController& c = bus.Add(o);
    int d = config.hasShortNames ? config.ReferencedElementSize(kParamShortNames, 1) : 1;
    int names = config.ReferencedElementCount(kParamShortNames, 1024);
    c.DefineFixed(config.module.AreaSize(0), config.module.AreaSize(1), config.module.AreaSize(2),
                  static_cast<uint16_t>(d), static_cast<uint16_t>(names > 0 ? names : 1024));
    link = testing::ConnectSimCarrier(carrier, bus, clock, ports, repeats, line, &port);
    if (carrier == Carrier::Serial)
      engine = std::make_unique<T_Comport>(*link, ports, clock);
    else if (carrier == Carrier::Udp)
      engine = std::make_unique<T_UdpObmen>(*link, clock, &ports);
    else
      engine = std::make_unique<T_TCPObmen>(*link, clock, &ports);
    engine->RepeatCount = repeats;
    engine->TimeoutSec = 1;
    std::string name;
    EXPECT_EQ(engine->Open(name), 0);
    EXPECT_EQ(engine->SetAccessLevel(1, 2, nullptr), 0);
  }
  sim::SimController& Controller() { return *bus.Controllers()[0]; }
};

// Requests of the read-back after a write: the five group starts one by one, each table in
// blocks of at most 240 bytes.
int ReadBackRequests(const Task_CL& c) {
  auto blocks = [](size_t bytes, int size) {
    size_t elements = (bytes + static_cast<size_t>(size) - 1) / static_cast<size_t>(size);
    size_t per = static_cast<size_t>(240 / size);
    return static_cast<int>((elements + per - 1) / per);
  };
  int n = 5 + blocks(c.image.flex.size() * 4, 4) + blocks(c.image.params.size() * 4, 4) +
          blocks(c.image.queue.size() * 4, 4);
  if (c.hasShortNames && c.UserTaskCount() > 0)
    n += blocks(static_cast<size_t>(c.UserTaskCount()) * 8, ShortNameChunkSize(c));
  return n;
}

class AnswerAll : public Host {
 public:
  Answer Ask(std::string_view text, QuestionKind, const std::vector<Answer>& b) override {
    ++asked;
    if (std::string(text) == kMsgClearQueue) return Answer::No;
    return Answer::Yes;
  }
  int asked = 0;
};

void RoundTrip(uint16_t type, const char* faults, bool withTasks) {
  TSpisAlg algs;
  auto c = MakeConfig(algs, type, withTasks ? 1 : 0);
  Tables original = TablesOf(*c);
  c->ComputeChecksum();
  uint32_t checksum = c->ChecksumWord();
  SimRig rig(*c, type);
  if (faults) {
    std::string err;
    ASSERT_TRUE(rig.bus.Faults().Parse(faults, &err)) << err;
  }
  EngineQueueLink ql(*rig.engine, 1);
  int frames = 0;
  rig.engine->OnLog = [&](const std::string& text, int) {
    if (text.find(">> ") != std::string::npos) ++frames;
  };
  AnswerAll host;
  QueueWriteResult w = WriteQueue(host, *c, kWriteAll, ql);
  ASSERT_EQ(w.result, kQueueWriteDone) << IntToHex(type, 4) << " " << w.resultText;
  // Every element is one request and the read-back one per block, unless answers went
  // missing.
  if (faults)
    EXPECT_GT(frames, w.elementsWritten + 1 + ReadBackRequests(*c));
  else
    EXPECT_EQ(frames, w.elementsWritten + 1 + ReadBackRequests(*c));

  // What the controller holds is the image.
  const auto& store = rig.Controller().Params();
  EXPECT_EQ(store.Get(0xF004).substr(0, original.queue.size()), original.queue);
  EXPECT_EQ(store.Get(0xF00A).substr(0, original.params.size()), original.params);
  EXPECT_EQ(store.Get(0xF00B).substr(0, original.flex.size()), original.flex);
  for (int g = 1; g <= 5; ++g)
    EXPECT_EQ(store.GetUInt(static_cast<uint16_t>(0xF00A - g)), original.starts[g - 1]);

  auto back = std::make_unique<Task_CL>(type, false, &algs, "", kLib + "TASK/", kLib + "MOD/",
                                        kLib + "ALG/");
  QueueReadResult r = ReadQueue(host, *back, ql);
  ASSERT_TRUE(r.ok) << r.resultText;
  EXPECT_EQ(r.resultText, withTasks ? kMsgDone : kMsgNoQueue);
  ASSERT_EQ(back->UserTaskCount(), c->UserTaskCount());
  EXPECT_EQ(TablesOf(*back), original) << IntToHex(type, 4);
  for (int i = c->FirstUserTask(); i >= 0 && i < c->TaskCount(); ++i) {
    EXPECT_EQ(back->Task(i)->algorithm, c->Task(i)->algorithm);
    EXPECT_EQ(back->Task(i)->Group(), c->Task(i)->Group());
    if (c->hasShortNames) {
      EXPECT_EQ(Trim(back->Task(i)->shortName), c->Task(i)->shortName);
    }
  }
  back->ComputeChecksum();
  EXPECT_EQ(back->ChecksumWord(), checksum);
}

TEST(QueueTransferSim, RoundTripEverySampleType) {
  REQUIRE_LIBRARY();
  for (uint16_t type : kTypes) {
    SCOPED_TRACE(IntToHex(type, 4));
    RoundTrip(type, nullptr, true);
  }
}

TEST(QueueTransferSim, RoundTripWithoutUserTasks) {
  REQUIRE_LIBRARY();
  RoundTrip(0x06C8, nullptr, false);
}

TEST(QueueTransferSim, TenPercentLostOrCorruptedAnswers) {
  REQUIRE_LIBRARY();
  for (uint16_t type : {uint16_t(0x06C8), uint16_t(0x1108)}) {
    SCOPED_TRACE(IntToHex(type, 4));
    RoundTrip(type, "drop=0.05,corrupt=0.05,seed=11", true);
  }
}

// FT1.2 request frames with the 8-bit sum, written out here from the frame layout.
std::vector<uint8_t> FixedFrame(uint8_t c, uint8_t a, std::vector<uint8_t> data) {
  data.resize(4, 0);
  std::vector<uint8_t> f = {0x10, c, a};
  f.insert(f.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (size_t i = 1; i < f.size(); ++i) sum += f[i];
  f.push_back(static_cast<uint8_t>(sum));
  f.push_back(0x16);
  return f;
}
std::vector<uint8_t> VariableFrame(uint8_t c, uint8_t a, const std::vector<uint8_t>& user) {
  uint8_t l = static_cast<uint8_t>(user.size() + 2);
  std::vector<uint8_t> f = {0x68, l, l, 0x68, c, a};
  f.insert(f.end(), user.begin(), user.end());
  unsigned sum = 0;
  for (size_t i = 4; i < f.size(); ++i) sum += f[i];
  f.push_back(static_cast<uint8_t>(sum));
  f.push_back(0x16);
  return f;
}

// The read-back after a write, request by request: the five group starts as whole-parameter
// reads (01 P), then each table from index 0 in blocks of at most 240 bytes (15 P I C; a
// single element without the count).
TEST(QueueTransferSim, ReadBackRequestsOnTheWire) {
  REQUIRE_LIBRARY();
  TSpisAlg algs;
  auto c = MakeConfig(algs, 0x1108, 2);
  SimRig rig(*c, 0x1108);
  std::vector<std::vector<uint8_t>> frames;
  rig.engine->OnLog = [&](const std::string& text, int) {
    size_t at = text.find(">> ");
    if (at == std::string::npos) return;
    std::vector<uint8_t> f;
    for (size_t i = at + 3; i + 1 < text.size(); i += 3)
      f.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    frames.push_back(f);
  };
  EngineQueueLink ql(*rig.engine, 1);
  AnswerAll host;
  ASSERT_EQ(WriteQueue(host, *c, kWriteAll, ql).result, kQueueWriteDone);
  // The requests after the last write (05 P D or 16 P I D).
  size_t first = frames.size();
  while (first > 0 && !(frames[first - 1][0] == 0x68 &&
                        (frames[first - 1][6] == 0x05 || frames[first - 1][6] == 0x16)))
    --first;
  ASSERT_GT(first, 0u);
  ASSERT_LT(first, frames.size());
  const uint8_t c0 = frames[first][1];  // fixed frame: C is the second byte
  ASSERT_EQ(c0 & 0xF0, 0x40);
  int packet = c0 & 0x0F;
  auto next = [&] {
    uint8_t cb = static_cast<uint8_t>(0x40 | packet);
    packet = packet % 15 + 1;
    return cb;
  };
  std::vector<std::vector<uint8_t>> expect;
  for (uint8_t lo : {0x05, 0x06, 0x07, 0x08, 0x09})
    expect.push_back(FixedFrame(next(), 1, {0x01, lo, 0xF0}));
  auto table = [&](uint8_t lo, int elements, int size) {
    int per = 240 / size;
    for (int i = 0; i < elements; i += per) {
      int n = std::min(per, elements - i);
      std::vector<uint8_t> u = {0x15, lo, 0xF0, static_cast<uint8_t>(i),
                                static_cast<uint8_t>(i >> 8)};
      if (n > 1) u.push_back(static_cast<uint8_t>(n));
      expect.push_back(VariableFrame(next(), 1, u));
    }
  };
  table(0x0B, static_cast<int>(c->image.flex.size()), 4);
  table(0x0A, static_cast<int>(c->image.params.size()), 4);
  table(0x04, static_cast<int>(c->image.queue.size()), 4);
  int d = ShortNameChunkSize(*c);
  table(0x29, c->UserTaskCount() * 8 / d, d);
  std::vector<std::vector<uint8_t>> got(frames.begin() + static_cast<long>(first), frames.end());
  ASSERT_EQ(got.size(), expect.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(HexBytes(got[i]), HexBytes(expect[i])) << i;
  // Something to check against: the tables span more than one block.
  EXPECT_GT(c->image.params.size(), 60u);
}

// A write whose receipts lie (a late receipt taken for the answer to a request that never
// arrived): the read-back finds the elements missing and writes them again; an element that
// never arrives fails the write naming it, and nothing claims success.
TEST(QueueTransferScript, ReadBackWritesMissingElementsAgain) {
  REQUIRE_LIBRARY();
  TSpisAlg algs;
  struct LostWrites : ScriptLink {
    std::map<std::pair<uint16_t, int>, int> lose;  // element -> how many writes are lost
    int WriteIndexedParameter(uint16_t p, uint16_t index, const uint8_t* d, int n, bool lock,
                              std::string& m) override {
      auto it = lose.find({p, index});
      if (it != lose.end() && it->second > 0) {
        --it->second;
        calls.push_back("lost " + IntToHex(p, 4) + " " + std::to_string(index));
        m = ResultText(rcAck);
        return rcAck;  // the receipt came, the element did not
      }
      return ScriptLink::WriteIndexedParameter(p, index, d, n, lock, m);
    }
  };
  {
    auto c = MakeConfig(algs, 0x06C8);
    Tables original = TablesOf(*c);
    LostWrites link;
    link.lose = {{{0xF00A, 3}, 1}, {{0xF00A, 4}, 2}, {{0xF029, 9}, 1}};
    ScriptHost host;
    host.logLevel = 1;
    QueueWriteResult r = WriteQueue(host, *c, kWriteAll, link);
    ASSERT_EQ(r.result, kQueueWriteDone) << r.resultText;
    EXPECT_EQ(r.elementsRewritten, 4);  // 3 and 4, then 4 again, and name chunk 9
    EXPECT_EQ(CellBytes(c->image.params), [&] {
      std::string b;
      for (auto& [i, e] : link.store[0xF00A]) b += e;
      return b;
    }());
    EXPECT_EQ(TablesOf(*c), original);
    EXPECT_TRUE(host.questions.empty());
    bool logged = false;
    for (auto& l : host.log)
      logged = logged || l == std::string(kMsgRewriting) + "параметр F00A индекс 3";
    EXPECT_TRUE(logged);
  }
  {
    // Lost in every round: the write fails naming the element; the clear question follows.
    auto c = MakeConfig(algs, 0x06C8);
    LostWrites link;
    link.lose = {{{0xF004, 2}, 100}, {{0xF00A, 7}, 100}};
    ScriptHost host;
    host.answers = {Answer::No};
    QueueWriteResult r = WriteQueue(host, *c, kWriteAll, link);
    EXPECT_EQ(r.result, kQueueWriteFailed);
    // The parameter table is checked before the queue image.
    EXPECT_EQ(r.resultText, std::string(kMsgVerifyMismatch) + "параметр F00A индекс 7");
    EXPECT_EQ(host.questions, std::vector<std::string>{kMsgClearQueue});
    int lost = 0;
    for (auto& call : link.calls) lost += call == "lost F00A 7";
    EXPECT_EQ(lost, 4);  // the first write and three rounds
    // The identifier is written only after a write that is done; a caller that tries
    // anyway sees it written and read back.
    std::string m;
    if (c->hasChecksum) {
      EXPECT_TRUE(WriteQueueIdentifier(host, *c, link, m)) << m;
    }
  }
  {
    // A group start that does not arrive is named without an index.
    auto c = MakeConfig(algs, 0x06C8);
    struct LostStart : ScriptLink {
      int WriteParameter(uint16_t p, const uint8_t* d, int n, std::string& m) override {
        if (p != 0xF007) return ScriptLink::WriteParameter(p, d, n, m);
        m = ResultText(rcAck);
        return rcAck;
      }
    } link;
    link.store[0xF007][0] = "\x55\x55";  // what the controller held before
    ScriptHost host;
    QueueWriteResult r = WriteQueue(host, *c, kWriteAll, link);
    EXPECT_EQ(r.result, kQueueWriteFailed);
    EXPECT_EQ(r.resultText, std::string(kMsgVerifyMismatch) + "параметр F007");
  }
  {
    // Without the check (measurements only) the lost element goes unnoticed.
    auto c = MakeConfig(algs, 0x06C8);
    LostWrites link;
    link.lose = {{{0xF00A, 3}, 1}};
    ScriptHost host;
    QueueWriteOptions off;
    off.verify = false;
    EXPECT_EQ(WriteQueue(host, *c, kWriteAll, link, off).result, kQueueWriteDone);
    EXPECT_EQ(link.store[0xF00A].count(3), 0u);
  }
}

// A group start that cannot be read is asked about like every other element, never passed
// over: Yes repeats it, Cancel ends the read as failed.
TEST(QueueTransferScript, FailedGroupStartReadIsAsked) {
  REQUIRE_LIBRARY();
  TSpisAlg algs;
  auto c = MakeConfig(algs, 0x06C8);
  struct FailStart : ScriptLink {
    int failures = 0;
    int ReadParameter(uint16_t p, int length, std::vector<uint8_t>& data, std::string& m) override {
      if (p == 0xF007 && failures > 0) {
        --failures;
        m = ResultText(rcNoAnswer);
        return rcNoAnswer;
      }
      return ScriptLink::ReadParameter(p, length, data, m);
    }
  } link;
  ScriptHost wh;
  ASSERT_EQ(WriteQueue(wh, *c, kWriteAll, link).result, kQueueWriteDone);
  Tables original = TablesOf(*c);
  const std::string question =
      RetryQuestionText("Возникла ошибка при чтении параметра F007", "Чтение очереди задач", "");
  struct Case {
    Answer answer;
    bool ok;
  } cases[] = {
      {Answer::Yes, true}, {Answer::Cancel, false}, {Answer::Ignore, false}, {Answer::None, false}};
  for (const auto& cs : cases) {
    link.failures = 1;
    ScriptHost host;
    host.answers = {cs.answer};
    auto back = MakeConfig(algs, 0x06C8, 0);
    QueueReadResult r = ReadQueue(host, *back, link);
    EXPECT_EQ(r.ok, cs.ok) << r.resultText;
    ASSERT_EQ(host.questions.size(), 1u);
    EXPECT_EQ(host.questions[0], question);
    EXPECT_EQ(host.buttons[0], (std::vector<Answer>{Answer::Yes, Answer::Cancel}));
    if (cs.ok)
      EXPECT_EQ(TablesOf(*back), original);
    else
      EXPECT_EQ(r.resultText, ResultText(rcNoAnswer));
  }
}

// ---- the fault table ---------------------------------------------------------------------

// Answers Yes to every retry question (up to a limit, so that a run always ends) and No to
// clearing the queue.
class PatientHost : public Host {
 public:
  Answer Ask(std::string_view text, QuestionKind, const std::vector<Answer>&) override {
    if (std::string(text) == kMsgClearQueue) return Answer::No;
    return ++asked <= 400 ? Answer::Yes : Answer::No;
  }
  int asked = 0;
};

// The short-name chunks as the controller is to hold them.
std::string NameBytes(const Task_CL& c) {
  if (!c.hasShortNames || c.UserTaskCount() == 0) return "";
  int d = ShortNameChunkSize(c);
  std::string s;
  for (int i = 0; i < ShortNameChunkCount(c, d); ++i) s += ShortNameChunk(c, i, d);
  return s;
}

// What the controller's memory holds, straight from the simulator: true when it is the
// image of `c` (tables, group starts, names).
bool ControllerHolds(sim::SimController& ctl, const Tables& t, const std::string& names,
                     std::string* why = nullptr) {
  const auto& store = ctl.Params();
  auto same = [&](uint16_t p, const std::string& want) {
    if (store.Get(p).substr(0, want.size()) == want) return true;
    if (why) *why = "differs: " + IntToHex(p, 4);
    return false;
  };
  if (!same(0xF004, t.queue) || !same(0xF00A, t.params) || !same(0xF00B, t.flex) ||
      !same(0xF029, names))
    return false;
  for (int g = 1; g <= 5; ++g)
    if (store.GetUInt(static_cast<uint16_t>(0xF00A - g)) != t.starts[static_cast<size_t>(g - 1)]) {
      if (why) *why = "differs: group " + std::to_string(g);
      return false;
    }
  return true;
}

std::string PlanText(const std::string& kinds, double rate, int seed) {
  static const char* kAll[] = {"drop", "corrupt", "noise", "delay", "split", "dup", "nak"};
  std::vector<std::string> list;
  if (kinds == "all")
    list.assign(std::begin(kAll), std::end(kAll));
  else
    for (size_t pos = 0; pos <= kinds.size();) {
      size_t plus = kinds.find('+', pos);
      if (plus == std::string::npos) plus = kinds.size();
      list.push_back(kinds.substr(pos, plus - pos));
      pos = plus + 1;
    }
  std::string plan;
  for (auto& k : list) plan += k + "=" + std::to_string(rate) + ",";
  // Delayed answers come well after the engine's time-out of one second.
  return plan + "seed=" + std::to_string(seed) + ",delayms=2500";
}

struct WriteOutcome {
  bool done = false;       // the write and the queue identifier reported success
  bool holds = false;      // the controller holds the file's queue
  bool idWritten = false;  // the controller holds the file's queue identifier
  std::string text;
};

WriteOutcome WriteUnderFaults(const std::string& plan, Carrier carrier, bool verify) {
  WriteOutcome o;
  TSpisAlg algs;
  auto c = MakeConfig(algs, 0x06C9);
  Tables original = TablesOf(*c);
  std::string names = NameBytes(*c);
  c->ComputeChecksum();
  std::string id = CellBytes(c->ChecksumCells(1)).substr(0, 4);
  SimRig rig(*c, 0x06C9, carrier, 2);
  std::string err;
  EXPECT_TRUE(rig.bus.Faults().Parse(plan, &err)) << err;
  EngineQueueLink ql(*rig.engine, 1);
  PatientHost host;
  QueueWriteOptions options;
  options.verify = verify;
  QueueWriteResult w = WriteQueue(host, *c, kWriteAll, ql, options);
  o.text = w.resultText;
  if (w.result == kQueueWriteDone) {
    std::string m;
    o.done = WriteQueueIdentifier(host, *c, ql, m);
    if (!o.done) o.text = m;
  }
  o.holds = ControllerHolds(rig.Controller(), original, names);
  o.idWritten = !c->hasChecksum || rig.Controller().Params().Get(0xF028).substr(0, 4) == id;

  if (o.done && verify) {
    // A read without faults gives the file's queue back.
    rig.bus.Faults() = sim::FaultPlan{};
    auto back = std::make_unique<Task_CL>(0x06C9, false, &algs, "", kLib + "TASK/", kLib + "MOD/",
                                          kLib + "ALG/");
    AnswerAll reader;
    QueueReadResult r = ReadQueue(reader, *back, ql);
    EXPECT_TRUE(r.ok) << r.resultText;
    EXPECT_EQ(TablesOf(*back), original);
    EXPECT_EQ(NameBytes(*back), names);
  }
  return o;
}

using FaultCase = std::tuple<const char*, double, int, Carrier>;

class QueueFaultTable : public ::testing::TestWithParam<FaultCase> {};

// Every write under faults either ends done with the controller holding the file's queue
// and identifier, or fails with a message: never done with other data.
TEST_P(QueueFaultTable, DoneOnlyWhenTheControllerHoldsTheFile) {
  REQUIRE_LIBRARY();
  auto [kinds, rate, seed, carrier] = GetParam();
  std::string plan = PlanText(kinds, rate, seed);
  WriteOutcome o = WriteUnderFaults(plan, carrier, true);
  SCOPED_TRACE(plan);
  if (o.done) {
    std::string why;
    EXPECT_TRUE(o.holds) << o.text;
    EXPECT_TRUE(o.idWritten);
  } else {
    EXPECT_FALSE(o.text.empty());
  }
}

std::string CarrierName(Carrier c) {
  return c == Carrier::Tcp ? "Tcp" : c == Carrier::Udp ? "Udp" : "Serial";
}

INSTANTIATE_TEST_SUITE_P(
    Plans, QueueFaultTable,
    ::testing::Combine(::testing::Values("delay+drop", "nak+dup", "drop+dup", "delay+nak", "all"),
                       ::testing::Values(0.05, 0.1, 0.2), ::testing::Values(1, 7, 42),
                       ::testing::Values(Carrier::Tcp, Carrier::Udp, Carrier::Serial)),
    [](const ::testing::TestParamInfo<FaultCase>& info) {
      std::string k = std::get<0>(info.param);
      for (char& ch : k)
        if (ch == '+') ch = '_';
      return k + "_" + std::to_string(static_cast<int>(std::get<1>(info.param) * 100)) +
             "pct_seed" + std::to_string(std::get<2>(info.param)) + "_" +
             CarrierName(std::get<3>(info.param));
    });

// Without the read-back the same plans end done while the controller holds other data: the
// table above would catch the transfer that trusts every receipt.
TEST(QueueFaultTableWithoutCheck, SomeWritesEndDoneWithOtherData) {
  REQUIRE_LIBRARY();
  int wrong = 0, runs = 0;
  for (const char* kinds : {"delay+drop", "nak+dup", "drop+dup", "delay+nak"})
    for (double rate : {0.1, 0.2})
      for (int seed : {1, 7, 42})
        for (Carrier carrier : {Carrier::Tcp, Carrier::Udp, Carrier::Serial}) {
          WriteOutcome o = WriteUnderFaults(PlanText(kinds, rate, seed), carrier, false);
          ++runs;
          if (o.done && !o.holds) ++wrong;
        }
  EXPECT_GT(wrong, 0) << "of " << runs;
}

}  // namespace
}  // namespace ctl
