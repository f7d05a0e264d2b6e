// The configuration model: creation from the library template, task numbering, parameter
// records and their findings, reference look-ups, views and edits.
#include <gtest/gtest.h>

#include "TaskTestLibrary.h"
#include "model/TaskFile.h"
#include "model/TaskQueue.h"

namespace ctl {
namespace {

using namespace testlib;

// The fixture adds nothing; every test uses the library and template from TaskLibrary.
class TaskQueue : public TaskLibrary {};

TEST_F(TaskQueue, NewConfigurationHoldsTheTemplateTasks) {
  // A configuration built without a file takes the module's template: its name, one system task
  // with five entries, and the template's area word 0x11111111.
  auto c = NewConfig();
  EXPECT_TRUE(c->Messages().empty()) << c->Messages().front();
  EXPECT_EQ(c->moduleNumber, 0x0100);
  EXPECT_EQ(c->ModuleName(), "Тестовый модуль");
  EXPECT_EQ(c->Name(), "Шаблон");
  ASSERT_EQ(c->TaskCount(), 1);
  EXPECT_EQ(c->templateCount, 1);
  EXPECT_EQ(c->UserTaskCount(), 0);
  EXPECT_FALSE(c->Task(0)->IsUser());
  EXPECT_EQ(c->TaskNumber(0), 0xFFFE);
  EXPECT_EQ(c->Task(0)->entries.size(), 5u);
  EXPECT_EQ(c->areaWords[0], 0x11111111u);
  EXPECT_TRUE(c->hasShortNames);
  EXPECT_TRUE(c->hasChecksum);
  EXPECT_EQ(c->checksumElement, -1);
  EXPECT_EQ(c->checksumType, 0x84);
  // Out of bounds access is harmless.
  EXPECT_EQ(c->Task(1), nullptr);
  EXPECT_EQ(c->Task(-1), nullptr);
  EXPECT_EQ(c->TaskName(7), "");
  EXPECT_EQ(c->TaskNumber(7), 0);
}

TEST_F(TaskQueue, TheTemplateFileItselfGivesOnlyTheTemplate) {
  // Reading the template file itself does not add its task a second time and records no file name.
  auto c = NewConfig(lib_ + "/TASK/0100.tsk");
  EXPECT_TRUE(c->Messages().empty());
  EXPECT_EQ(c->TaskCount(), 1);
  EXPECT_EQ(c->templateCount, 1);
  EXPECT_EQ(c->Name(), "Шаблон");
  EXPECT_TRUE(c->fileNames.empty());
  // A missing configuration file falls back to the module's template.
  auto missing = NewConfig(dir_ + "/absent.tsk");
  EXPECT_EQ(missing->TaskCount(), 1);
  EXPECT_EQ(missing->moduleNumber, 0x0100);
}

TEST_F(TaskQueue, MissingModuleIsReported) {
  // Module 0x0777 has no description. Two messages result, the second being kMsgNoModule with the
  // number in four hex digits, and no tasks are created.
  auto c = std::make_unique<Task_CL>(0x0777, false, &SharedAlgorithms(), "", lib_ + "/TASK/",
                                     lib_ + "/MOD", lib_ + "/ALG");
  ASSERT_EQ(c->Messages().size(), 2u);
  EXPECT_EQ(c->Messages()[1], std::string(kMsgNoModule) + "0777");
  EXPECT_EQ(c->TaskCount(), 0);
}

TEST_F(TaskQueue, AddTaskNumbersAfterTheLargestUserTask) {
  auto c = NewConfig();
  // An algorithm outside the module's entry list is refused with -1.
  EXPECT_EQ(c->AddTask(0x0999, kTaskUserBit, 0), -1);  // not in the module
  int a = c->AddTask(kAlgNone, kTaskUserBit, 0);
  // The first user task is numbered 1. word76 is 1, word64 and word68 are 0xFFFF, and the task
  // takes its name from the algorithm.
  EXPECT_EQ(c->TaskNumber(a), 1);
  EXPECT_EQ(c->Task(a)->word76, 1);
  EXPECT_EQ(c->Task(a)->word64, 0xFFFF);
  EXPECT_EQ(c->Task(a)->word68, 0xFFFF);
  EXPECT_EQ(c->TaskName(a), "Пусто");
  int b = c->AddTask(kAlgNone, kTaskUserBit, 0);
  int d = c->AddTask(kAlgNone, kTaskUserBit, 0);
  // Renumbering to 0, 3 and 5 sets up the next case: AddTask numbers a new task one above the
  // largest user number, 5 + 1 = 6.
  c->Task(a)->number = 0;
  c->Task(b)->number = 3;
  c->Task(d)->number = 5;
  // Inserting at position 2 shifts the others: template 0, a 1, e 2, b 3, d 4. This is why number
  // 5 is found at index 4.
  int e = c->AddTask(kAlgTest, kTaskUserBit, 2);  // moved to position 2
  EXPECT_EQ(e, 2);
  EXPECT_EQ(c->TaskNumber(2), 6);
  // declaredCount is 6, the parameter count of the test algorithm.
  EXPECT_EQ(c->Task(2)->declaredCount, 6);
  EXPECT_EQ(c->UserTaskCount(), 4);
  EXPECT_EQ(c->FindTaskByNumber(5), 4);
  int start = 0, which = -1;
  // The search runs from start over a list of algorithms; which reports the list position that
  // matched, 1 for kAlgTest.
  EXPECT_EQ(c->FindTaskByAlgorithm({0x0999, kAlgTest}, start, &which), 2);
  EXPECT_EQ(which, 1);
  c->DeleteTaskByNumber(6);
  EXPECT_EQ(c->FindTaskByNumber(6), -1);
  c->DeleteUserTasks();
  // Deleting the user tasks leaves only the template task.
  EXPECT_EQ(c->TaskCount(), 1);
}

// A task file built record by record for the finding cases.
std::string FileWith(uint16_t module, uint16_t algorithm, uint8_t flags,
                     const std::vector<std::pair<uint16_t, uint16_t>>& params,
                     uint16_t declared = 0xFFFF) {
  using namespace tsk;
  // The header carries only the module and a task count of 1. One task record follows, then one
  // parameter record per pair.
  std::string out(kHeaderSize, '\0');
  auto* h = reinterpret_cast<uint8_t*>(out.data());
  PutLeU16(h + kHdrModule, module);
  PutLeU16(h + kHdrTaskCount, 1);
  TaskBytes t{};
  PutField(t.data(), kTskNameSize, "Задача");
  PutField(t.data() + kTskShort, kTskShortSize, "З1");
  PutLeU16(&t[kTskAlgorithm], algorithm);
  t[kTskFlags] = flags;
  // declared 0xFFFF means the record's count is the number of records actually written; any other
  // value is written as the declared count.
  PutLeU16(&t[kTskParamCount], declared == 0xFFFF ? static_cast<uint16_t>(params.size()) : declared);
  out.append(reinterpret_cast<char*>(t.data()), t.size());
  for (auto [internal, value] : params) {
    ParamBytes p{};
    // Each record is named П followed by its internal number, which is how the unknown-parameter
    // finding names it.
    PutField(p.data() + kPrmName, kPrmNameSize, "П" + std::to_string(internal));
    PutLeU16(&p[kPrmInternal], internal);
    PutLeU16(&p[kPrmValue0], value);
    out.append(reinterpret_cast<char*>(p.data()), p.size());
  }
  return out;
}

TEST_F(TaskQueue, TaskFindings) {
  // A finding for a task begins with this line: the task name, the short name, the algorithm
  // number in four hex digits and the algorithm's name.
  const std::string head = "Задача Задача / З1 алгоритм 0004 Бит";
  struct Case {
    const char* what;
    uint16_t algorithm;
    uint8_t flags;
    std::vector<std::pair<uint16_t, uint16_t>> params;
    uint16_t declared;
    std::vector<std::string> messages;
  } cases[] = {
      {"complete", kAlgBit, 1, {{1, 0x100}}, 0xFFFF, {}},
      {"parameter listed twice keeps the later values",
       kAlgBit,
       1,
       {{1, 0x100}, {1, 0x155}},
       0xFFFF,
       {head, "Количество параметров в задаче и алгоритме не совпадают"}},
      {"unknown parameter in a user task",
       kAlgBit,
       1,
       {{1, 0x100}, {9, 0}},
       0xFFFF,
       {head, "Количество параметров в задаче и алгоритме не совпадают",
        "В задаче присутствует параметр П9 внутренний номер 9 который отсутствует в описании "
        "алгоритма "}},
      {"unknown parameter in a template task", kAlgBit, 0, {{1, 0x100}, {9, 0}}, 0xFFFF, {}},
      {"missing parameter",
       kAlgText,
       1,
       {{4, 0x100}},
       0xFFFF,
       {"Задача Задача / З1 алгоритм 0003 Тексты",
        "Количество параметров в задаче и алгоритме не совпадают",
        "В задаче отсутствует параметр Текст4 внутренний номер 1",
        "В задаче отсутствует параметр Текст5 внутренний номер 2",
        "В задаче отсутствует параметр Текст8 внутренний номер 3"}},
      {"unknown algorithm",
       0x0888,
       1,
       {},
       0xFFFF,
       {"Задача Задача / З1 алгоритм 0888 ", "В VE_Z9 отсутствует описание алгоритма 0888"}},
  };
  for (auto& cs : cases) {
    const std::string path = dir_ + "/case.tsk";
    ASSERT_TRUE(
        WriteFileAtomic(path, FileWith(0x0100, cs.algorithm, cs.flags, cs.params, cs.declared)));
    auto c = NewConfig(path);
    EXPECT_EQ(c->Messages(), cs.messages) << cs.what;
    ASSERT_EQ(c->TaskCount(), 2) << cs.what;
    // Bit 0 of the flags marks a user task. A user task reads back as number 0; otherwise the task
    // keeps the template number 0xFFFE.
    EXPECT_EQ(c->TaskNumber(1), cs.flags & 1 ? 0 : 0xFFFE) << cs.what;
    if (std::string(cs.what).find("twice") != std::string::npos) {
      ASSERT_EQ(c->Task(1)->entries.size(), 1u);
      EXPECT_EQ(c->Task(1)->entries[0].value0, 0x155);
    }
  }
}

// Names are cut to 47 characters, counted as Windows-1251 bytes, so 50 Cyrillic letters become 47
// bytes rather than 47 UTF-8 bytes.
TEST_F(TaskQueue, SetNameKeepsFortySevenCharacters) {
  auto c = NewConfig();
  c->SetName(std::string(60, 'x'));
  EXPECT_EQ(c->Name(), std::string(47, 'x'));
  std::string cyrillic;
  for (int i = 0; i < 50; ++i) cyrillic += "ж";
  c->SetName(cyrillic);  // counted in Windows-1251 characters
  EXPECT_EQ(Utf8ToCp1251(c->Name()).size(), 47u);
}

TEST_F(TaskQueue, FindReferenceFilters) {
  auto c = NewConfig();
  // Both tasks use group 0, but the byte parameter of the test algorithm itself has group 1, and
  // the word parameter has mark A.
  int a = AddTestTask(*c, 0, 0x0100, 0x0101, 0x0102);  // byte has group 1, word mark A
  int b = AddTestTask(*c, 0, 0x0100, 0x0101, 0x0102);
  struct Case {
    uint16_t number;
    int filter, startTask, startEntry;
    bool found;
    int task, entry;
  } cases[] = {
      {0x0100, -1, 0, 0, true, a, 0},
      {0x0100, -1, a, 1, true, b, 0},     // the start entry applies to the first task only
      {0x0100, -2, 0, 0, false, -1, -1},  // group 1 skipped
      {0x0100, 1, 0, 0, false, -1, -1},   // group 1 skipped
      {0x0100, 3, 0, 0, true, a, 0},
      {0x0101, -3, 0, 0, false, -1, -1},  // only mark A clear
      {0x0101, -4, 0, 0, true, a, 1},
      {0x0102, -4, 0, 0, false, -1, -1},
      {0xF029, -1, 0, 0, true, 0, 4},
      {0x2211, -1, 0, 0, false, -1, -1},  // a value, not a reference
      {static_cast<uint16_t>(c->TaskNumber(b)), -104, 0, 0, true, b, 3},  // entry internal 4
  };
  // Each row gives the number sought, the filter and the start task and entry, then whether the
  // number is found and where. t and e are preset to -9 to show they are set to -1 on a miss.
  for (auto& cs : cases) {
    int t = -9, e = -9;
    EXPECT_EQ(c->FindReference(cs.number, cs.filter, cs.startTask, cs.startEntry, t, e), cs.found)
        << std::hex << cs.number << " " << std::dec << cs.filter;
    EXPECT_EQ(t, cs.task) << cs.filter;
    EXPECT_EQ(e, cs.entry) << cs.filter;
  }
  int e = -1;
  // FindReferenceEntry returns the task index and sets the entry index through e. In the cases
  // shown, filter 1 finds the word reference, filter 0 misses it, and filter -1 starting at task b
  // finds the byte reference in b.
  EXPECT_EQ(c->FindReferenceEntry(0x0101, 1, 0, e), a);
  EXPECT_EQ(e, 1);
  EXPECT_EQ(c->FindReferenceEntry(0x0101, 0, 0, e), -1);
  EXPECT_EQ(c->FindReferenceEntry(0x0100, -1, b, e), b);
  // The element size of 0xF029 comes from its system parameter record, set by shortNameSize_ to 1.
  // Its element count, 1024, comes from the same record. An unknown number returns the given
  // fallback, 9.
  EXPECT_EQ(c->ReferencedElementSize(0xF029, 1), 1);
  EXPECT_EQ(c->ReferencedElementCount(0xF029, -1), 1024);
  EXPECT_EQ(c->ReferencedElementSize(0x7777, 9), 9);
}

TEST_F(TaskQueue, SizeTestAndViews) {
  struct Case {
    uint16_t typeWord;
    int size;
    bool nonRef;
    bool allowed;
  } cases[] = {
      {0x1000, 1, true, true}, {0x1000, 8, false, true},  {0x2000, 1, true, false},
      {0x2000, 2, true, true}, {0x3000, 2, true, false},  {0x3000, 4, false, true},
      {0x0000, 8, true, true}, {0x0000, 8, false, false}, {0x0000, 4, true, false},
  };
  // The table fixes the allowed sizes by type word: 0x1000 allows 1 only for non-references,
  // 0x2000 needs 2, 0x3000 needs 4 for references, and 0x0000 allows 8 only for non-references.
  for (auto& cs : cases)
    EXPECT_EQ(Task_CL::SizeAllowed(cs.typeWord, cs.size, cs.nonRef), cs.allowed)
        << std::hex << cs.typeWord << " " << cs.size;

  auto c = NewConfig();
  int i = c->AddTask(kAlgTest, kTaskUserBit, 0);
  c->SetParam(i, 0, 0x100, 0, 0xFFFF, "", "");
  c->SetParam(i, 2, 0x101, 0, 0xFFFF, "", "");
  std::vector<TParamView> v;
  // With no task, -1, the views list the algorithm's three reference parameters; v[1] is the word
  // parameter, with mark A and type word 0x3222.
  c->ParamViews(kAlgTest, -1, true, false, 0, v);
  ASSERT_EQ(v.size(), 3u);  // the three references, no task
  EXPECT_EQ(v[1].internalNumber, 2);
  EXPECT_TRUE(v[1].markA);
  EXPECT_EQ(v[1].typeWord, 0x3222);
  v.clear();
  // For task i and size 1, only the entries that pass the size test are listed: the byte entry
  // (entry 0) and the bit parameter (internal 3).
  c->ParamViews(kAlgTest, i, false, false, 1, v);  // only entries passing size 1
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].entryIndex, 0);
  EXPECT_EQ(v[1].internalNumber, 3);
  v.clear();
  // The flag set here lists all six parameters. Those without an entry in the task, such as the
  // word parameter, have entryIndex -1.
  c->ParamViews(kAlgTest, i, false, true, 1, v);
  EXPECT_EQ(v.size(), 6u);
  EXPECT_EQ(v[1].entryIndex, -1);
}

TEST_F(TaskQueue, SetParamDefaultsAndTextSlots) {
  auto c = NewConfig();
  int i = c->AddTask(kAlgTest, kTaskUserBit, 0);
  // A value1 of 0xFFFF makes SetParam take the parameter's default area, 2. The entry also
  // receives the algorithm's name, type word and its position 1.
  c->SetParam(i, 1, 0x0120, 0xFFFF, 0xFFFF, "", "");
  const TTaskEntry& e = c->Task(i)->entries[0];
  EXPECT_EQ(e.name, "Слово");
  EXPECT_EQ(e.value1, 2);  // the parameter's default area
  EXPECT_EQ(e.typeWord, 0x3222);
  EXPECT_EQ(e.position, 1);
  // A given name replaces the algorithm's parameter name for this entry.
  c->SetParam(i, 4, 0, 0, 0x1000, "Имя задачи", "ИЗ");
  TParam& t = *c->Task(i);
  t.texts = {"a", "*", "c"};
  // A "*" marks a free slot in texts, so SetText reuses slot 1. When no slot is free, as in the
  // next call, the text is appended at index 3.
  EXPECT_EQ(c->SetText(t, "новый", 1), 1);  // takes the free slot
  EXPECT_EQ(t.TextOf(t.entries[1]), "новый");
  EXPECT_EQ(t.entries[1].name, "Имя задачи");
  EXPECT_EQ(c->SetText(t, "ещё", 1), 3);
}

TEST_F(TaskQueue, CheckModuleHas) {
  auto c = NewConfig();
  std::string text = "X";
  // With true, the check only needs the algorithm to be in the module.
  EXPECT_TRUE(c->CheckModuleHas(kAlgBit, text, true));
  text = "X";
  // With false, a task must also run the algorithm. On failure the text is replaced by the message
  // naming the module and the original text.
  EXPECT_FALSE(c->CheckModuleHas(kAlgBit, text, false));  // no task runs it
  EXPECT_EQ(text, "Для модуля типа \"Тестовый модуль\" не существует алгоритма X");
  int i = c->AddTask(kAlgBit, kTaskUserBit, 0);
  // On success the text becomes the index of the task that runs the algorithm.
  EXPECT_TRUE(c->CheckModuleHas(kAlgBit, text, false));
  EXPECT_EQ(text, std::to_string(i));
  text = "Y";
  // An algorithm outside the module fails even with true.
  EXPECT_FALSE(c->CheckModuleHas(0x0999, text, true));
  EXPECT_EQ(text, "Для модуля типа \"Тестовый модуль\" не существует алгоритма Y");
}

}  // namespace
}  // namespace ctl
