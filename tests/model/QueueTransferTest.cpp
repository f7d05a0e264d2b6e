// The queue transfer: scripted links for the question and budget rules, and the real
// exchange engine against the simulated controller for round trips, faults and cancel.
#include "model/QueueTransfer.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>

#include "QueueTransferSim.h"
#include "comm/IpTransport.h"
#include "comm/Link.h"
#include "library/LibraryFiles.h"
#include "model/MemoryImage.h"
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
  std::vector<std::string> expect = {"R F000",   "W F005 0", "W F006 0", "W F007 0",
                                     "W F008 0", "W F009 0", "W F004 0 L", "R F005",
                                     "R F006",   "R F007",   "R F008",   "R F009",
                                     "A F004 0 1"};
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

struct SimRig {
  FakeClock clock;
  sim::SimBus bus{&clock};
  sim::SimLine line{bus, sim::LineOptions{}, "test"};
  TTCPLink link;
  PortFactory ports;
  std::unique_ptr<T_TCPObmen> engine;
  testing::SimBytePort* port = nullptr;

  SimRig(const Task_CL& config, uint16_t type) {
    sim::SimControllerOptions o;
    o.nnum = 1;
    o.identity.type = type;
    o.initialMode = 0x81;
    sim::SimController& c = bus.Add(o);
    int d = config.hasShortNames ? config.ReferencedElementSize(kParamShortNames, 1) : 1;
    int names = config.ReferencedElementCount(kParamShortNames, 1024);
    c.DefineFixed(config.module.AreaSize(0), config.module.AreaSize(1), config.module.AreaSize(2),
                  static_cast<uint16_t>(d), static_cast<uint16_t>(names > 0 ? names : 1024));
    link.IP = "127.0.0.1";
    link.Port = 4001;
    link.Repeats = 3;
    link.Timeout = 1;
    ports.openStream = [this](const std::string&, int, int) {
      auto p = std::make_unique<testing::SimBytePort>(line, clock);
      port = p.get();
      return std::unique_ptr<BytePort>(std::move(p));
    };
    engine = std::make_unique<T_TCPObmen>(link, clock, &ports);
    engine->RepeatCount = 3;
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

}  // namespace
}  // namespace ctl
