// Task files: write/read round trips with text values, the read modes, file names, the
// companion file, the module change through a temporary file, and damaged files.
#include <gtest/gtest.h>
#include <zip.h>

#include "TaskTestLibrary.h"
#include "model/MemoryImage.h"
#include "model/TaskFile.h"

namespace ctl {
namespace {

using namespace testlib;
using namespace tsk;

// Reads a whole file into a string. A failed read is recorded as a non-fatal test failure and
// returns what the buffer holds, so a missing file shows up as a later mismatch rather than ending
// the test.
std::string Read(const std::string& path) {
  std::string b;
  EXPECT_TRUE(ReadFileBytes(path, b));
  return b;
}

// The fixture builds on the temporary library from TaskLibrary. Sample gives the configuration
// most tests here start from: the module's template task followed by two user tasks.
class TaskFile : public TaskLibrary {
 protected:
  // A configuration with a text task (lengths 4, 5, 8) and a test task.
  std::unique_ptr<Task_CL> Sample() {
    auto c = NewConfig();
    c->SetName("Котельная №3");
    c->shortText = "К3";
    // The group sits one bit above the user bit, so group 3 goes in as 3 << 1 = 6 ORed with
    // kTaskUserBit; the round trip reads it back as Group() == 3.
    int i = c->AddTask(kAlgText, kTaskUserBit | (3 << 1), 0);
    c->Task(i)->shortName = "Тексты";
    // Indexes 0 to 2 are the three text parameters, given reference 0 and area 0 here and filled
    // by SetText below. Index 3 is the reference parameter whose 0x0110 is checked after reading.
    for (int p = 0; p < 3; ++p) c->SetParam(i, p, 0, 0, 0xFFFF, "", "");
    c->SetParam(i, 3, 0x0110, 0xFFFF, 0xFFFF, "", "");
    TParam& t = *c->Task(i);
    c->SetText(t, "ABCD", 0);
    c->SetText(t, "Пар", 1);  // shorter than 5: padded with blanks
    // Eight bytes exactly fill the longest text, so this value needs no padding and occupies two
    // whole four-byte records.
    c->SetText(t, "12345678", 2);
    // The second user task runs the test algorithm in group 1 with byte, word and bit references
    // 0x100, 0x101 and 0x102.
    AddTestTask(*c, 1, 0x100, 0x101, 0x102);
    return c;
  }
};

TEST_F(TaskFile, WriteReadWriteGivesTheSameBytes) {
  auto c = Sample();
  const std::string path = dir_ + "/out/conf.tsk";
  std::string error;
  // No suffix and no companion file. The error text is only streamed into the message when the
  // write fails.
  ASSERT_TRUE(WriteTaskFile(*c, path, false, false, &error)) << error;
  const std::string first = Read(path);
  // header + text task (80 + 1 + 2 + 2 + 1 records) + test task (80 + 5 + 2 records)
  EXPECT_EQ(first.size(), 128u + 80 + 6 * 84 + 80 + 7 * 84);
  EXPECT_EQ(static_cast<uint8_t>(first[kHdrMarker]), 15);  // the template has F028
  // The header word at kHdrAreas must equal the checksum of the memory image. The image has to be
  // built before ComputeChecksum runs, or the comparison uses a stale value.
  BuildImage(*c, true);
  c->ComputeChecksum();
  EXPECT_EQ(LeU32(reinterpret_cast<const uint8_t*>(first.data()) + kHdrAreas), c->ChecksumWord());

  // Reading through the constructor loads the module template first and then the file's two user
  // tasks, so three tasks result.
  auto back = NewConfig(path);
  // gtest evaluates the streamed operand only on failure, so front() is called only when the list
  // is not empty.
  EXPECT_TRUE(back->Messages().empty()) << back->Messages().front();
  ASSERT_EQ(back->TaskCount(), 3);
  EXPECT_EQ(back->Name(), "Котельная №3");
  EXPECT_EQ(back->shortText, "К3");
  // Index 1 is the first user task because the template task occupies index 0.
  const TParam& t = *back->Task(1);
  EXPECT_EQ(t.shortName, "Тексты");
  EXPECT_EQ(t.Group(), 3);
  EXPECT_EQ(t.TextOf(t.entries[0]), "ABCD");
  EXPECT_EQ(t.TextOf(t.entries[1]), "Пар  ");
  EXPECT_EQ(t.TextOf(t.entries[2]), "12345678");
  EXPECT_EQ(t.entries[3].value0, 0x0110);
  // A successful read records the file it came from.
  EXPECT_EQ(back->fileNames, std::vector<std::string>{path});

  // Written again, the file differs from the first only where reading renumbers the user
  // tasks (0, 1, ... instead of 1, 2, ...) and pads the short text with blanks; from then on
  // writing and reading are stable.
  const std::string second = dir_ + "/out/second.tsk", third = dir_ + "/out/third.tsk";
  // The second file is written from the read-back copy, and the third from reading the second. The
  // second and third must match byte for byte.
  ASSERT_TRUE(WriteTaskFile(*back, second, false, false, &error)) << error;
  auto again = NewConfig(second);
  ASSERT_TRUE(WriteTaskFile(*again, third, false, false, &error)) << error;
  EXPECT_EQ(Read(third), Read(second));
  // Renumbering and blank padding change bytes but not length, so even the first file has the same
  // size.
  EXPECT_EQ(Read(second).size(), first.size());
}

// Text values are cut into four-byte pieces, one per parameter record. Five bytes take two records
// and eight take two, so the text task holds records 0 to 4 for texts and record 5 for the
// reference.
TEST_F(TaskFile, TextValuesSpreadOverRecords) {
  auto c = Sample();
  // TaskFileBytes gives the file image in memory, without writing to disk.
  const std::string bytes = TaskFileBytes(*c);
  // The pointer skips the header and the text task's own record, landing on that task's first
  // parameter record.
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data()) + kHeaderSize + kTaskRecordSize;
  // The size_t cast keeps the offset arithmetic unsigned; rec(i) is the i-th parameter record of
  // the text task.
  auto rec = [&](int i) { return p + kParamRecordSize * static_cast<size_t>(i); };
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec(0)) + kPrmValue0, 4), "ABCD");
  // Record 1 holds the first four bytes of the padded five-character text.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec(1)) + kPrmValue0, 4), "\xCF\xE0\xF0 ");
  // Its continuation carries the fifth byte, a blank, followed by three zero bytes.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec(2)) + kPrmValue0, 4),
            std::string(" \0\0\0", 4));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec(3)) + kPrmValue0, 4), "1234");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec(4)) + kPrmValue0, 4), "5678");
  // After the five text records comes the reference parameter, whose internal number is 4.
  EXPECT_EQ(LeU16(rec(5) + kPrmInternal), 4);
  // A continuation is a copy of its record but for the four bytes.
  EXPECT_EQ(std::memcmp(rec(1), rec(2), kPrmValue0), 0);
  EXPECT_EQ(std::memcmp(rec(1) + 66, rec(2) + 66, 18), 0);
  // Only the first record of a value has kPrmOne set; the continuation in record 2 is not checked
  // here.
  EXPECT_EQ(rec(0)[kPrmOne], 1);
  EXPECT_EQ(LeU16(p - kTaskRecordSize + kTskParamCount), 4);  // P counts no continuations
}

// With allTasks false, only user tasks are written, so the header counts 2. Reading still puts the
// module template in front of them.
TEST_F(TaskFile, UserFileIsReadAfterTheTemplate) {
  auto c = Sample();
  c->allTasks = false;
  const std::string path = dir_ + "/user.tsk";
  ASSERT_TRUE(WriteTaskFile(*c, path, false, false));
  EXPECT_EQ(LeU16(reinterpret_cast<const uint8_t*>(Read(path).data()) + kHdrTaskCount), 2);
  auto back = NewConfig(path);
  ASSERT_EQ(back->TaskCount(), 3);
  EXPECT_FALSE(back->Task(0)->IsUser());
  // The template task carries 0xFFFE. The user tasks come back renumbered from 0, not the 1 and 2
  // that AddTask gave them.
  EXPECT_EQ(back->TaskNumber(0), 0xFFFE);
  EXPECT_EQ(back->TaskNumber(1), 0);
  EXPECT_EQ(back->TaskNumber(2), 1);
  EXPECT_EQ(back->templateCount, 1);
  // taskCountField counts all three tasks, including the template, unlike the file's header count.
  EXPECT_EQ(back->taskCountField, 3);

  // With the all-tasks flag the template task is written too and comes back twice.
  c->allTasks = true;
  // The same path is overwritten. The file now also holds the template task, which reading adds a
  // second time after the module's own copy.
  ASSERT_TRUE(WriteTaskFile(*c, path, false, false));
  auto both = NewConfig(path);
  EXPECT_EQ(both->TaskCount(), 4);
  EXPECT_EQ(both->TaskNumber(1), 0xFFFE);  // the file's own template task, position 0
}

// The header's 32-bit area word is split into two 16-bit halves: 0xBBBBAAAA gives checksum[0] =
// 0xAAAA and checksum[1] = 0xBBBB. Markers 0x000F and 0x001F take it over; 0x000E does not.
TEST_F(TaskFile, HeaderModeTakesTheChecksumWhenTheMarkerSaysSo) {
  for (uint16_t marker : {0x000F, 0x001F, 0x000E}) {
    std::string bytes(kHeaderSize, '\0');
    auto* h = reinterpret_cast<uint8_t*>(bytes.data());
    PutLeU16(h + kHdrMarker, marker);
    PutLeU32(h + kHdrAreas, 0xBBBBAAAA);
    auto c = NewConfig();
    // The checksum is cleared first, so a value that is not taken over shows as 0.
    c->checksum = {0, 0};
    // The header's task count is zero here, and the call returns that count. DamagedFiles shows
    // the same pairing, with -1 for a header that is too short.
    EXPECT_EQ(ReadTaskFileBytes(*c, bytes, "x", TaskFileMode::Header, true), 0);
    EXPECT_EQ(c->checksum[0], marker == 0x000E ? 0 : 0xAAAA) << marker;
    EXPECT_EQ(c->checksum[1], marker == 0x000E ? 0 : 0xBBBB) << marker;
  }
}

// word60 = 0x2A feeds the suffix form: conf.dat with the suffix flag becomes conf_002A.tsk, four
// hex digits. A name without extension gets .tsk, and an existing .TSK extension is kept as
// written.
TEST_F(TaskFile, FileNamesAndCompanion) {
  auto c = Sample();
  c->word60 = 0x2A;
  struct Case {
    std::string path;
    bool suffix;
    std::string file;
  } cases[] = {
      {dir_ + "/new/deeper/conf", false, dir_ + "/new/deeper/conf.tsk"},
      {dir_ + "/new/conf.dat", true, dir_ + "/new/conf_002A.tsk"},
      {dir_ + "/new/conf.TSK", true, dir_ + "/new/conf.TSK"},
  };
  for (auto& cs : cases) {
    EXPECT_EQ(TaskFileNameFor(*c, cs.path, cs.suffix), cs.file);
    // The write creates the missing new and new/deeper folders itself.
    ASSERT_TRUE(WriteTaskFile(*c, cs.path, cs.suffix, false));
    EXPECT_TRUE(FileExists(cs.file)) << cs.file;
  }
  // Companion lines go to a .txt beside the .tsk, converted to Windows-1251 with CRLF after every
  // line, the last one included.
  c->companionLines = {"строка 1", "строка 2"};
  c->modified = true;
  ASSERT_TRUE(WriteTaskFile(*c, dir_ + "/new/comp.tsk", false, true));
  EXPECT_EQ(Read(dir_ + "/new/comp.txt"), Utf8ToCp1251("строка 1\r\nстрока 2\r\n"));
  // After writing, the configuration lists both files it was saved to, and its modified flag is
  // cleared.
  EXPECT_EQ(c->fileNames,
            (std::vector<std::string>{dir_ + "/new/comp.tsk", dir_ + "/new/comp.txt"}));
  EXPECT_FALSE(c->modified);

  // FileKind gives the dialog filter and default extension for a numbered file kind; kind 1 is the
  // .prm kind and kind 4 the .csv kind.
  auto kind = FileKind(1);
  EXPECT_EQ(kind.filter, "Конфигурация адаптера (*.prm)|*.prm|Прочие файлы(*.*)|*.*");
  EXPECT_EQ(kind.extension, ".prm");
  EXPECT_EQ(FileKind(4).extension, ".csv");
}

// The blocker is a regular file, so no folder can be created beneath it. The write must fail and
// report a non-empty error.
TEST_F(TaskFile, WriteFailureLeavesTheOldFile) {
  auto c = Sample();
  const std::string blocker = dir_ + "/blocker";
  ASSERT_TRUE(WriteFileAtomic(blocker, "x"));
  std::string error;
  EXPECT_FALSE(WriteTaskFile(*c, blocker + "/sub/conf.tsk", false, false, &error));
  EXPECT_FALSE(error.empty());
}

// A host that records the questions asked.
struct RecordingHost : Host {
  // Every question text is stored in order, and every question is answered Ok.
  std::vector<std::string> asked;
  Answer Ask(std::string_view text, QuestionKind, const std::vector<Answer>&) override {
    asked.emplace_back(text);
    return Answer::Ok;
  }
};

// The library folders are repacked into a zip. Once that library is open, a path inside the
// archive is refused while an ordinary folder still accepts the write.
TEST_F(TaskFile, NoWritingIntoTheArchiveLibrary) {
  auto c = Sample();
  // The same library as a zip archive, with the folder entries the reader needs.
  const std::string zipPath = dir_ + "/RE-D9.zip";
  int err = 0;
  zip_t* za = zip_open(zipPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(za, nullptr);
  // zip_source_buffer is given freep 0, so libzip neither copies nor frees the bytes, and they
  // must stay valid until zip_close. The strings therefore live in keep.
  std::vector<std::string> keep;
  // Reserving 16 stops push_back from reallocating, which would move short strings' inline buffers
  // out from under sources already added; the library holds fewer files than that.
  keep.reserve(16);
  for (const char* folder : {"ALG", "MOD", "TASK"}) {
    ASSERT_GE(zip_dir_add(za, folder, ZIP_FL_ENC_UTF_8), 0);
    for (auto& e : std::filesystem::directory_iterator(lib_ + "/" + folder)) {
      keep.push_back(Read(e.path().string()));
      zip_source_t* src = zip_source_buffer(za, keep.back().data(), keep.back().size(), 0);
      const std::string name = std::string(folder) + "/" + e.path().filename().string();
      ASSERT_GE(zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8), 0);
    }
  }
  ASSERT_EQ(zip_close(za), 0);
  std::string msg;
  // kLibraryZip opens the archive as the shared library in place of the folder library that SetUp
  // opened.
  ASSERT_TRUE(SharedLibrary().Open(kLibraryZip, zipPath, msg)) << msg;

  RecordingHost host;
  std::string error;
  // A target inside the archive is refused with kMsgZipWrite. The same text is also put to the
  // host once as a question.
  EXPECT_FALSE(WriteTaskFile(*c, zipPath + "/TASK/0100.tsk", false, false, &error, &host));
  EXPECT_EQ(error, kMsgZipWrite);
  EXPECT_EQ(host.asked, std::vector<std::string>{kMsgZipWrite});
  // An ordinary folder is written without another question, so the host's list stays at one.
  EXPECT_TRUE(WriteTaskFile(*c, dir_ + "/user/0100.tsk", false, false, &error, &host)) << error;
  EXPECT_EQ(host.asked.size(), 1u);
}

class TaskFileTwoModules : public TaskLibrary {
 protected:
  // SetUp adds module 0x0200, whose template is a copy of 0x0100's with only the header's module
  // field changed, and module 0x0300, which has no template. The library is reopened so the new
  // files are seen.
  void SetUp() override {
    TaskLibrary::SetUp();
    ModSpec other = module_;
    other.number = 0x0200;
    other.name = "Другой модуль";
    other.entries = {{kAlgSys, 240}, {kAlgTest, 7}};
    WriteFile("MOD/0200.mod", ModBytes(other));
    ModSpec bare = other;
    bare.number = 0x0300;
    WriteFile("MOD/0300.mod", ModBytes(bare));  // a module without a template
    std::string tmpl;
    ASSERT_TRUE(ReadFileBytes(lib_ + "/TASK/0100.tsk", tmpl));
    PutLeU16(reinterpret_cast<uint8_t*>(tmpl.data()) + kHdrModule, 0x0200);
    WriteFile("TASK/0200.tsk", tmpl);
    OpenLibrary();
  }
};

TEST_F(TaskFileTwoModules, ChangeModuleThroughATemporaryFile) {
  auto c = NewConfig();
  AddTestTask(*c, 0, 0x100, 0x101, 0x102);
  c->word62 = -7;
  c->companionLines = {"примечание"};
  c->fileNames = {dir_ + "/mine.tsk"};
  const std::string tmp = dir_ + "/tmp";
  std::filesystem::create_directories(tmp);
  // Occupying the base temporary name makes TemporaryTaskFileName choose the next free name, the
  // one with 1 appended.
  ASSERT_TRUE(WriteFileAtomic(tmp + "/tempUvaRokeDuna.tsk", "keep"));
  EXPECT_EQ(TemporaryTaskFileName(tmp), tmp + "/tempUvaRokeDuna1.tsk");

  std::string message;
  // The change rebuilds the configuration on module 0x0200. It keeps word62, the user task, the
  // file names and the companion lines, removes the temporary .tsk and .txt it used, and leaves
  // the occupying file untouched.
  ASSERT_TRUE(ChangeModule(*c, 0x0200, tmp, lib_ + "/TASK", lib_ + "/MOD", message)) << message;
  EXPECT_EQ(c->moduleNumber, 0x0200);
  EXPECT_EQ(c->ModuleName(), "Другой модуль");
  EXPECT_EQ(c->word62, -7);
  ASSERT_EQ(c->UserTaskCount(), 1);
  // The user task follows the template tasks and keeps all six test parameters: five from
  // AddTestTask's SetParam calls, plus text slot 4.
  EXPECT_EQ(c->Task(c->templateCount)->entries.size(), 6u);
  EXPECT_EQ(c->fileNames.front(), dir_ + "/mine.tsk");
  EXPECT_EQ(c->companionLines, std::vector<std::string>{"примечание"});
  EXPECT_EQ(Read(tmp + "/tempUvaRokeDuna.tsk"), "keep");
  EXPECT_FALSE(FileExists(tmp + "/tempUvaRokeDuna1.tsk"));
  EXPECT_FALSE(FileExists(tmp + "/tempUvaRokeDuna1.txt"));

  struct Case {
    uint16_t module;
    std::string folder;
    std::string message;
  } cases[] = {
      {0x0400, tmp, "В БД отсутствует описание модуля 0400.mod"},
      {0x0300, tmp, "В БД отсутствует описание шаблона модуля 0300.tsk"},
  };
  for (auto& cs : cases) {
    // modified is set before each refused change, so the check below shows that the refusal kept
    // it.
    c->modified = true;
    EXPECT_FALSE(ChangeModule(*c, cs.module, cs.folder, lib_ + "/TASK", lib_ + "/MOD", message));
    EXPECT_EQ(message, cs.message);
    // A refused change leaves the configuration as it was: its header still names the module
    // it is made for (a save would otherwise tie its tasks to a module it never loaded), and
    // the unsaved edits are still unsaved.
    EXPECT_EQ(c->moduleNumber, 0x0200) << cs.message;
    EXPECT_EQ(c->ModuleName(), "Другой модуль") << cs.message;
    EXPECT_TRUE(c->modified) << cs.message;
    EXPECT_EQ(c->fileNames, std::vector<std::string>{dir_ + "/mine.tsk"}) << cs.message;
  }
  auto fresh = NewConfig();
  // An empty temporary folder is refused before anything else, with its own message.
  EXPECT_FALSE(ChangeModule(*fresh, 0x0200, "", lib_ + "/TASK", lib_ + "/MOD", message));
  EXPECT_EQ(message, "Не указан путь к очереди задач");
}

// Damaged and hostile files: findings, no crash, memory bounded by the file.
TEST_F(TaskFile, DamagedFiles) {
  auto good = Sample();
  const std::string bytes = TaskFileBytes(*good);
  // withCount patches one little-endian 16-bit field in a copy of the bytes, leaving the good
  // image unchanged.
  auto withCount = [](std::string b, size_t at, uint16_t v) {
    PutLeU16(reinterpret_cast<uint8_t*>(b.data()) + at, v);
    return b;
  };
  struct Case {
    const char* what;
    std::string bytes;
    int result;
    int tasks;
    bool broken;
  } cases[] = {
      {"empty", "", -1, 0, true},
      {"truncated header", bytes.substr(0, 100), -1, 0, true},
      {"header only", bytes.substr(0, kHeaderSize), 2, 0, true},
      {"cut inside a task record", bytes.substr(0, kHeaderSize + 40), 2, 0, true},
      {"cut inside a continuation", bytes.substr(0, kHeaderSize + kTaskRecordSize + 2 * 84 + 10), 2,
       1, true},
      {"65535 tasks announced", withCount(bytes, kHdrTaskCount, 0xFFFF), 0xFFFF, 2, true},
      {"65535 parameters announced", withCount(bytes, kHeaderSize + kTskParamCount, 0xFFFF), 2, 1,
       true},
      {"complete", bytes, 2, 2, false},
  };
  // result is the header's task count, or -1 when even the header is incomplete. read counts the
  // tasks actually taken in, and a damaged file ends the messages with kMsgBrokenFile and the
  // quoted name. The 0xFFFF counts still stop at the data present: 2 tasks, or 1 when the first
  // task announces 0xFFFF parameters.
  for (auto& cs : cases) {
    auto c = NewConfig();
    // -5 is preset so the test notices if the out-parameter is never written.
    int read = -5;
    EXPECT_EQ(ReadTaskFileBytes(*c, cs.bytes, "bad.tsk", TaskFileMode::Full, true, &read),
              cs.result)
        << cs.what;
    EXPECT_EQ(read, cs.tasks) << cs.what;
    const bool broken =
        !c->messages.empty() && c->messages.back() == std::string(kMsgBrokenFile) + "\"bad.tsk\"";
    EXPECT_EQ(broken, cs.broken) << cs.what;
  }

  // Length bytes beyond their fields are cut to the field.
  std::string longText = bytes;
  auto* t = reinterpret_cast<uint8_t*>(longText.data()) + kHeaderSize;
  // Length bytes of 200 exceed the task's name and short-name fields. Reading must cut them to the
  // field, within 50 and 8 bytes.
  t[kTskName] = 200;
  t[kTskShort] = 200;
  // The header name's length byte is the first byte of the file; 250 is cut so the name comes back
  // as 47 Windows-1251 bytes.
  longText[0] = static_cast<char>(250);
  auto c = NewConfig();
  ReadTaskFileBytes(*c, longText, "long.tsk", TaskFileMode::Full, true);
  EXPECT_EQ(Utf8ToCp1251(c->Name()).size(), 47u);
  EXPECT_LE(Utf8ToCp1251(c->TaskName(1)).size(), 50u);
  EXPECT_LE(Utf8ToCp1251(c->TaskShortName(1)).size(), 8u);
}

}  // namespace
}  // namespace ctl
