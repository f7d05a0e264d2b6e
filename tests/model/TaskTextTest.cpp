// The readable text form of task files: print and compile give back the same bytes, for
// program-written files, odd and damaged files and the sample library's templates.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "TaskTestLibrary.h"
#include "model/TaskFile.h"
#include "model/TaskText.h"
#include "library/LibraryText.h"
#include "model/TaskQueue.h"
#include "platform/Files.h"

namespace ctl {
namespace {

using namespace testlib;
using namespace tsk;

class TaskText : public TaskLibrary {
 protected:
  // Print with the library's algorithms at hand, compile the print, compare.
  void ExpectRoundTrip(const std::string& bytes, const char* what) {
    std::vector<std::string> findings;
    // The findings are collected but not checked here; only the bytes count in this helper.
    TaskFileLayout layout = tsktext::SplitForPrint(bytes, lib_ + "/TASK/x.tsk", findings);
    // The split alone must already give the input back, so any later mismatch lies in printing or
    // compiling, not in splitting.
    EXPECT_EQ(SerializeTaskFile(layout), bytes) << what;
    const std::string text = tsktext::PrintTask(layout);
    std::string compiled;
    std::vector<std::string> errors;
    // ASSERT ends the helper when compiling fails, so the byte comparison never runs on a partial
    // result. The message shows the first error and the whole printed text.
    ASSERT_TRUE(tsktext::CompileTask(text, compiled, errors))
        << what << ": " << (errors.empty() ? "" : errors.front()) << "\n"
        << text;
    EXPECT_EQ(compiled, bytes) << what << "\n" << text;
  }

  // Builds a configuration as the program would write it. One task has four parameters, three of
  // them carrying texts that need escaping: a quote and a backslash, Cyrillic letters, and control
  // bytes with a tab. A second test task follows. The helper returns the file's bytes.
  std::string ProgramWritten() {
    auto c = NewConfig();
    c->SetName("Узел учета");
    int i = c->AddTask(kAlgText, kTaskUserBit, 0);
    for (int p = 0; p < 4; ++p) c->SetParam(i, p, 0x100, 0, 0xFFFF, "", "");
    TParam& t = *c->Task(i);
    c->SetText(t, "AB\"\\", 0);
    c->SetText(t, "Тек", 1);
    c->SetText(t, std::string("a\x01\tb", 4), 2);
    AddTestTask(*c, 2, 0x100, 0x101, 0x102);
    return TaskFileBytes(*c);
  }
};

TEST_F(TaskText, PrintAndCompileGiveTheSameBytes) {
  const std::string written = ProgramWritten();
  ExpectRoundTrip(written, "program-written");

  // Each change below puts bytes where the program itself writes fixed or copied values. The print
  // must carry them so that compiling gives them back.
  std::string odd = written;
  auto* b = reinterpret_cast<uint8_t*>(odd.data());
  b[47] = 0x5A;            // the byte after the name's zeroing
  b[59] = 0x01;            // ... and after the short text's
  PutLeU16(b + 66, 0x1234);  // header words not interpreted
  PutLeU16(b + 126, 0xBEEF);
  b[kHeaderSize + kTskFlags] |= 0x80;                    // flag bits beyond the group
  b[kHeaderSize + kTskName + 20] = 'x';                  // a byte after the task's name
  b[kHeaderSize + kTaskRecordSize + 83] = 7;             // a reserved parameter byte
  b[kHeaderSize + kTaskRecordSize + 2 * 84 + 10] = 'q';  // a continuation that is no copy
  ExpectRoundTrip(odd, "odd fields");

  // For damaged files, extra bytes, a record or header cut short, an empty file and a task count
  // far beyond the bytes present must all survive print and compile unchanged.
  ExpectRoundTrip(written + "tail", "bytes after the last task");
  ExpectRoundTrip(written.substr(0, written.size() - 30), "cut inside a record");
  ExpectRoundTrip(written.substr(0, 60), "cut inside the header");
  ExpectRoundTrip("", "empty");
  std::string many = written;
  PutLeU16(reinterpret_cast<uint8_t*>(many.data()) + kHdrTaskCount, 0xFFFF);
  ExpectRoundTrip(many, "absurd task count");
}

TEST_F(TaskText, TextValuesPrintAsTexts) {
  std::vector<std::string> findings;
  TaskFileLayout layout = tsktext::SplitForPrint(ProgramWritten(), lib_ + "/TASK/x.tsk", findings);
  // A file the program wrote splits without a single finding.
  EXPECT_TRUE(findings.empty());
  const std::string text = tsktext::PrintTask(layout);
  EXPECT_NE(text.find("text = \"AB\\\"\\\\\""), std::string::npos) << text;
  // The printed texts keep the blank padding stored in the file: "Тек" comes back as "Тек  ", and
  // the four-byte control string gains four blanks, while the first text has none.
  EXPECT_NE(text.find("text = \"Тек  \""), std::string::npos) << text;
  EXPECT_NE(text.find("text = \"a\\x01\\tb    \""), std::string::npos) << text;
  EXPECT_NE(text.find("name = \"Узел учета\""), std::string::npos);
  // The name is readable, so the print must contain no name.raw key.
  EXPECT_EQ(text.find("name.raw"), std::string::npos);
}

TEST_F(TaskText, HandWrittenTemplate) {
  // A template written by hand: one task with a text parameter of length 5 and a parameter with a
  // plain value word.
  const char* source = R"(# шаблон
[queue]
name = "Шаблон"
module = 0x0100

[task]
name = "Тексты"
algorithm = 0x0003
user = no

[param]
internal = 2
type_word = 0x1000
text = "Имя"
length = 5

[param]
internal = 4
type_word = 0x2222
value0 = 0xF029
)";
  std::string bytes;
  std::vector<std::string> errors;
  ASSERT_TRUE(tsktext::CompileTask(source, bytes, errors)) << errors.front();
  // Two parameters are declared but three parameter records come out, because the five-byte text
  // needs one continuation record after its own.
  ASSERT_EQ(bytes.size(), kHeaderSize + kTaskRecordSize + 3 * kParamRecordSize);
  const auto* t = reinterpret_cast<const uint8_t*>(bytes.data()) + kHeaderSize;
  // The source gives no task number, yet the compiled task carries these fixed words, and the
  // parameter repeats the same number further down.
  EXPECT_EQ(LeU16(t + kTskNumber), 0xFFFE);
  EXPECT_EQ(LeU16(t + kTskWord76), 0xFFFE);
  EXPECT_EQ(LeU16(t + kTskWord64), 0xFFFF);
  EXPECT_EQ(LeU16(t + kTskParamCount), 2);
  const auto* p = t + kTaskRecordSize;
  // The first four text bytes sit in the parameter's value0. The fifth, a padding blank, opens the
  // continuation record, whose other value bytes stay zero.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + kPrmValue0), 4), "\xC8\xEC\xFF ");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 84 + kPrmValue0), 4),
            std::string(" \0\0\0", 4));
  EXPECT_EQ(p[kPrmOne], 1);
  EXPECT_EQ(LeU16(p + kPrmTaskNumber), 0xFFFE);

  // The program reads it as a template with its text.
  WriteFile("TASK/0100.tsk", bytes);
  OpenLibrary();
  auto c = NewConfig();
  ASSERT_EQ(c->TaskCount(), 1);
  const TParam& task = *c->Task(0);
  ASSERT_EQ(task.entries.size(), 2u);
  // The text is read across both records with its padding, five bytes in all.
  EXPECT_EQ(task.TextOf(task.entries[0]), "Имя  ");
  EXPECT_TRUE(c->hasShortNames);
}

// Each broken source must fail to compile, and at least one error message must contain the
// expected fragment.
TEST_F(TaskText, Errors) {
  struct Case {
    const char* source;
    const char* error;
  } cases[] = {
      {"[task]\nalgorithm = 1\n", "[queue]"},
      {"[queue]\n[param]\ninternal = 1\n", "[param] до первого"},
      {"[queue]\n[task]\nalgorithm = 1\nname = \"" /* 51 letters */
       "ааааааааааааааааааааааааааааааааааааааааааааааааааа\"\n",
       "длиннее поля"},
      {"[queue]\n[task]\nalgorithm = 1\ncolour = 3\n", "неизвестный ключ colour"},
      {"[queue]\n[task]\n", "нет ключа algorithm"},
      {"[queue]\n[task]\nalgorithm = 1\n[param]\ninternal = 1\ntext = \"abcdef\"\nlength = 3\n",
       "длиннее, чем length"},
      {"[queue]\n[task]\nalgorithm = 1\n[param]\ninternal = 1\ntext = \"x\"\nvalue0 = 1\n",
       "не сочетаются"},
      {"[queue]\n[tasks]\n", "неизвестный раздел"},
  };
  for (auto& cs : cases) {
    std::string bytes;
    std::vector<std::string> errors;
    EXPECT_FALSE(tsktext::CompileTask(cs.source, bytes, errors)) << cs.source;
    bool found = false;
    // All messages are searched, since the expected one need not be the first.
    for (auto& e : errors) found |= e.find(cs.error) != std::string::npos;
    EXPECT_TRUE(found) << cs.source << " -> " << (errors.empty() ? "(none)" : errors.front());
  }
}

// Text lengths of the sample's algorithms: a template's text values run over continuation
// records that only the algorithm descriptions tell apart from the next record.
TextLengthFn SampleTextLengths() {
  // Built once, on the first call, and kept for every later one. Each sample ALG file that reads,
  // parses and loads maps (algorithm number, internal parameter number) to the count of each
  // text-valued parameter. Files that fail any step are skipped.
  static const std::map<std::pair<uint16_t, uint16_t>, int> lengths = [] {
    std::map<std::pair<uint16_t, uint16_t>, int> m;
    const std::filesystem::path dir = std::filesystem::path(CTL_SOURCE_DIR) / "data/library/ALG";
    for (auto& e : std::filesystem::directory_iterator(dir)) {
      std::string text;
      alg::AlgFileLayout L;
      std::vector<std::string> errors;
      TAlgoritms a;
      if (!ReadFileBytes(e.path().string(), text) || !libtext::ParseAlg(text, L, errors) ||
          !a.ReadBytes(alg::SerializeAlgFile(L), "x", true))
        continue;
      for (const auto& p : a.Params())
        if (IsTextValue(p)) m[{a.Number(), p.internalNumber}] = p.count;
    }
    return m;
  }();
  // The returned function looks the record up by its algorithm word and its parameter's internal
  // word; pairs missing from the map give 0.
  return [](const TaskBytes& t, const ParamBytes& p) {
    auto it = lengths.find({LeU16(&t[kTskAlgorithm]), LeU16(&p[kPrmInternal])});
    return it == lengths.end() ? 0 : it->second;
  };
}

// The templates of the sample library compile, print back with their texts resolved through
// the compiled library, and compile again to the same bytes.
TEST(TaskTextSample, SampleTemplatesRoundTrip) {
  // Every entry of the sample TASK folder must compile and split with the sample lengths into a
  // complete layout with no trailing bytes and at least two tasks. It must then print back to the
  // same bytes. Exactly five entries are expected.
  const std::filesystem::path src = std::filesystem::path(CTL_SOURCE_DIR) / "data/library/TASK";
  int n = 0;
  for (auto& e : std::filesystem::directory_iterator(src)) {
    std::string text, bytes, again;
    ASSERT_TRUE(ReadFileBytes(e.path().string(), text));
    std::vector<std::string> errors;
    ASSERT_TRUE(tsktext::CompileTask(text, bytes, errors)) << e.path() << ": " << errors.front();
    TaskFileLayout layout = ParseTaskFile(bytes, SampleTextLengths());
    EXPECT_TRUE(layout.complete) << e.path();
    EXPECT_TRUE(layout.trailing.empty()) << e.path();
    EXPECT_GE(layout.tasks.size(), 2u) << e.path();
    ASSERT_TRUE(tsktext::CompileTask(tsktext::PrintTask(layout), again, errors)) << e.path();
    EXPECT_EQ(again, bytes) << e.path();
    ++n;
  }
  EXPECT_EQ(n, 5);
}

}  // namespace
}  // namespace ctl
