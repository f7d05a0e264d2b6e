// The memory image of the task queue: exact bytes of the tables, group starts, placement of
// flexible parameters, the checks against the module, occupancy, the read-back and the short
// names in chunks.
#include <gtest/gtest.h>

#include "TaskTestLibrary.h"
#include "model/MemoryImage.h"

namespace ctl {
namespace {

using testlib::kAlgBit;
using testlib::kAlgNone;
using testlib::kAlgTest;

// Formats each byte of each 4-byte cell as two hex digits, with one space between bytes and none
// at the start, so the cells {01 00 00 00} and {FF FF FF FF} give "01 00 00 00 FF FF FF FF".
std::string Hex(const std::vector<std::array<uint8_t, 4>>& cells) {
  std::string s;
  for (auto& c : cells)
    for (uint8_t b : c) s += (s.empty() ? "" : " ") + IntToHex(b, 2);
  return s;
}

class MemoryImage : public testlib::TaskLibrary {};

TEST_F(MemoryImage, WithoutUserTasksOnlyTheTerminator) {
  auto c = NewConfig();
  BuildImage(*c, true);
  // With no user task the queue holds only the end cell FF FF FF FF at offset 0, so every group
  // start points at offset 0.
  EXPECT_EQ(Hex(c->image.queue), "FF FF FF FF");
  EXPECT_TRUE(c->image.params.empty());
  EXPECT_TRUE(c->image.flex.empty());
  for (uint16_t s : c->groupStarts) EXPECT_EQ(s, 0);
}

TEST_F(MemoryImage, ExactTablesOfOneTask) {
  auto c = NewConfig();
  // A negative index means the task was not added; asserting stops the test before the image is
  // built from a partial configuration.
  ASSERT_GE(AddTestTask(*c, 0, 0x0100, 0x0102, 0x0103), 0);
  BuildImage(*c, true);
  // The first two bytes of a queue cell are the task's internal number in little-endian order; the
  // end cell follows at offset 4.
  EXPECT_EQ(Hex(c->image.queue), "01 00 00 00 FF FF FF FF");
  // refs 0100 0102 0103 | value 11 22 33 44 | text "AB" in 5 bytes | array of 3 words
  EXPECT_EQ(Hex(c->image.params),
            "00 01 02 01 03 01 11 22 33 44 41 42 00 00 00 01 02 03 04 00 00 00 00 00");
  // directory (one page, descriptors at 2) | 0100: byte in area 0 at 1000, size 1, type word
  // 1222 | 0101 unused | 0102: 4 bytes in area 2 at 3000, type word 3222 | 0103: bit 0 of
  // the byte at 1001, type word 1122.
  EXPECT_EQ(Hex(c->image.flex), "02 00 00 10 01 06 00 00 00 00 00 30 84 0E 01 10 10 05 00 00");
  // Area 0 holds two bytes: the byte of 0100 at 1000 and the byte at 1001 that carries bit 0 of
  // 0103.
  EXPECT_EQ(c->usedAreaBytes[0], 2u);
  EXPECT_EQ(c->usedAreaBytes[2], 4u);
  // groupStarts[i] is the queue offset of group i+1. The only task is in group 0, so groups 1 to 5
  // are absent and all take offset 4, where the end cell is.
  for (uint16_t s : c->groupStarts) EXPECT_EQ(s, 4);

  // Not merged: the directory and the descriptors are separate lists.
  BuildImage(*c, false);
  // When the tables are not merged, flex keeps only the one-page directory, padded to a whole
  // cell, and the four descriptors move unchanged to placement.
  EXPECT_EQ(Hex(c->image.flex), "02 00 00 00");
  EXPECT_EQ(Hex(c->image.placement), "00 10 01 06 00 00 00 00 00 30 84 0E 01 10 10 05");
}

TEST_F(MemoryImage, GroupStartsOfMissingGroupsTakeTheNextHigher) {
  auto c = NewConfig();
  for (int g : {0, 0, 2, 2})
    ASSERT_GE(c->AddTask(kAlgNone, static_cast<uint8_t>(1 | g << 1), 0), 0);
  BuildImage(*c, true);
  EXPECT_EQ(Hex(c->image.queue), "04 00 00 00 04 00 00 00 04 00 00 00 04 00 00 00 FF FF FF FF");
  EXPECT_EQ(c->groupStarts[0], 8);  // group 1 takes group 2's start
  EXPECT_EQ(c->groupStarts[1], 8);
  EXPECT_EQ(c->groupStarts[2], 16);
  EXPECT_EQ(c->groupStarts[3], 16);
  EXPECT_EQ(c->groupStarts[4], 16);
  EXPECT_EQ(Hex(c->image.flex), "02 00 00 00");  // no flexible number used at all
}

TEST_F(MemoryImage, PlacementCases) {
  struct Ref {
    uint16_t alg;
    uint16_t number;
    uint16_t area;
  };
  struct Case {
    const char* what;
    std::vector<Ref> refs;
    const char* flex;
    uint32_t used0;
  } cases[] = {
      {"empty pages repeat the directory offset",
       {{kAlgBit, 0x0305, 0}},
       "06 00 06 00 06 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 10 10 "
       "05 00 00",
       1},
      {"nine single bits take two bytes, the ninth is bit 0 of the second",
       {{kAlgBit, 0x100, 0},
        {kAlgBit, 0x101, 0},
        {kAlgBit, 0x102, 0},
        {kAlgBit, 0x103, 0},
        {kAlgBit, 0x104, 0},
        {kAlgBit, 0x105, 0},
        {kAlgBit, 0x106, 0},
        {kAlgBit, 0x107, 0},
        {kAlgBit, 0x108, 0}},
       "02 00 00 10 10 05 00 10 11 05 00 10 12 05 00 10 13 05 00 10 14 05 00 10 15 05 00 10 16 "
       "05 00 10 17 05 01 10 10 05 00 00",
       2},
  };
  // Each case starts from a fresh configuration. Each reference becomes its own task, with
  // parameter 0 set to that number in the given area.
  for (auto& cs : cases) {
    auto c = NewConfig();
    for (auto& r : cs.refs) {
      int i = c->AddTask(r.alg, kTaskUserBit, 0);
      ASSERT_GE(i, 0);
      c->SetParam(i, 0, r.number, r.area, 0xFFFF, "", "");
    }
    BuildImage(*c, true);
    EXPECT_EQ(Hex(c->image.flex), cs.flex) << cs.what;
    // used0 counts the bytes taken in area 0: one byte for a single bit, and two bytes once a
    // ninth bit spills past the first byte.
    EXPECT_EQ(c->usedAreaBytes[0], cs.used0) << cs.what;
  }
}

TEST_F(MemoryImage, SharedNumberIsPlacedOnceAndWordFollowsByteWithoutAlignment) {
  auto c = NewConfig();
  // Task 1: byte 0100 and word 0101 both in area 0; task 2 uses 0101 again in area 2.
  int a = AddTestTask(*c, 0, 0x0100, 0x0101, 0x0102, 0);
  // Task a's parameter 1 is put in area 0, so 0101 is a word placed right after the byte of 0100.
  c->SetParam(a, 1, 0x0101, 0, 0xFFFF, "", "");
  // Task b asks for 0101 again, this time in area 2.
  int b = AddTestTask(*c, 0, 0x0103, 0x0101, 0x0104, 0);
  c->SetParam(b, 1, 0x0101, 2, 0xFFFF, "", "");
  BuildImage(*c, true);
  const std::string flex = CellBytes(c->image.flex);
  // The table is the 2-byte directory, one 4-byte descriptor for each distinct number 0100 to
  // 0104, and 2 bytes of padding. 0101 appears twice but gets only one descriptor.
  ASSERT_EQ(flex.size(), 2u + 5 * 4 + 2);
  // The n-th descriptor starts after the 2-byte directory.
  auto desc = [&](int n) { return flex.substr(2 + 4 * static_cast<size_t>(n), 4); };
  EXPECT_EQ(desc(0), std::string("\x00\x10\x01\x06", 4));  // byte at 1000
  // The word starts at 1001, the odd address right after the byte; it is not moved to an even
  // address.
  EXPECT_EQ(desc(1), std::string("\x01\x10\x04\x0E", 4));  // word right after it, area 0
  EXPECT_EQ(c->usedAreaBytes[2], 0u);                      // the second use placed nothing
  EXPECT_EQ(c->usedAreaBytes[0], 1u + 4 + 1 + 1);          // byte, word, byte, bit byte
}

TEST_F(MemoryImage, CheckMessages) {
  struct Case {
    const char* what;
    std::function<void(Task_CL&)> fill;
    std::string text;
  } cases[] = {
      {"fits", [](Task_CL& c) { AddTestTask(c, 0, 0x100, 0x101, 0x102); }, ""},
      {"protected area",
       [](Task_CL& c) {
         int i = c.AddTask(kAlgBit, kTaskUserBit, 0);
         c.SetParam(i, 0, 0x100, 1, 0xFFFF, "", "");
       },
       std::string("ОЗУ внешн.") + kMsgProtectedArea + "\r" + kMsgQueueNotWritten},
      {"overflow",
       [](Task_CL& c) {
         for (int k = 0; k < 13; ++k) {  // 13 words of 4 bytes in area 2 (50 bytes)
           int i = c.AddTask(kAlgTest, kTaskUserBit, 0);
           c.SetParam(i, 1, static_cast<uint16_t>(0x100 + k), 0xFFFF, 0xFFFF, "", "");
         }
       },
       std::string("ПЗУ внутр.") + kMsgAreaOverflow + "\r" + kMsgQueueNotWritten},
      {"queue too large",
       [](Task_CL& c) {
         // 17 tasks need 17 × 4 + 4 = 72 bytes of queue, more than the 64 bytes that the occupancy
         // test counts for the queue.
         for (int k = 0; k < 17; ++k) c.AddTask(kAlgNone, kTaskUserBit, 0);
       },
       std::string(kMsgQueueTooLarge) + "\r" + kMsgQueueNotWritten},
  };
  for (auto& cs : cases) {
    auto c = NewConfig();
    // Each case fills a fresh configuration. The expected text joins the area name and its message
    // with the "not written" message, separated by "\r".
    cs.fill(*c);
    std::string text;
    bool names = false, sum = false;
    // CheckImage returns true exactly when it produced no message. Both flags must be set in every
    // case, the failing ones included.
    EXPECT_EQ(CheckImage(*c, text, &names, &sum), cs.text.empty()) << cs.what;
    EXPECT_EQ(text, cs.text) << cs.what;
    EXPECT_TRUE(names);
    EXPECT_TRUE(sum);
  }
}

TEST_F(MemoryImage, OccupancyRoundsHalvesToEven) {
  auto c = NewConfig();
  std::array<int, 3> pct{};
  for (int k = 0; k < 4; ++k) c->AddTask(kAlgNone, kTaskUserBit, 0);
  // pct holds the queue, parameter table and flexible table in that order. Four plain tasks use
  // four cells plus the end cell and leave the parameter table empty.
  ASSERT_TRUE(Occupancy(*c, true, pct));
  EXPECT_EQ(pct[0], 32);  // 20 of 64 bytes: 31.25 + 0.5
  EXPECT_EQ(pct[1], 0);
  EXPECT_EQ(pct[2], 2);  // 4 of 256
  // Seven tasks plus the end cell fill 32 bytes of queue.
  for (int k = 0; k < 3; ++k) c->AddTask(kAlgNone, kTaskUserBit, 0);
  ASSERT_TRUE(Occupancy(*c, true, pct));
  EXPECT_EQ(pct[0], 50);  // 32 of 64: 50 + 0.5 rounds to the even 50
}

class MemoryImageNoTables : public testlib::TaskLibrary {
  // With the module's flexible table size set to zero, one of the three percentages has no base to
  // divide by.
  void CustomizeModule(testlib::ModSpec& m) override { m.flexTable = 0; }
};

TEST_F(MemoryImageNoTables, OccupancyNeedsAllThreeSizes) {
  auto c = NewConfig();
  std::array<int, 3> pct{};
  // Occupancy reports failure instead of filling pct when any of the sizes is missing.
  EXPECT_FALSE(Occupancy(*c, true, pct));
}

TEST_F(MemoryImage, ChecksumOfTheBuiltImage) {
  auto c = NewConfig();
  AddTestTask(*c, 0, 0x100, 0x102, 0x103);
  c->AddTask(kAlgNone, kTaskUserBit, 0);
  BuildImage(*c, true);
  c->ComputeChecksum();
  // word 1: 1 x 0002 + 2 x 0005; word 2 over the cells (k = 1, 3, 5, ...).
  uint16_t w2 = 0, k = 1;
  // Each cell gives two little-endian words. The low word is weighted by the odd k and the high
  // word by k+1, and k steps by 2 per cell; the casts make the sum wrap at 16 bits, as the stored
  // checksum does.
  for (auto& cell : c->image.params) {
    w2 = static_cast<uint16_t>(w2 + k * (cell[0] | cell[1] << 8) +
                               (k + 1) * (cell[2] | cell[3] << 8));
    k = static_cast<uint16_t>(k + 2);
  }
  EXPECT_EQ(c->checksum[0], 12);
  EXPECT_EQ(c->checksum[1], w2);
  // Each checksum word is written low byte first, so 12 becomes "0C00".
  EXPECT_EQ(c->ChecksumText(), "0C00" + IntToHex(w2 & 0xFF, 2) + IntToHex(w2 >> 8, 2));
  auto cells = c->ChecksumCells(2);
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_EQ(cells[0][0], 12);  // element 0: the parameter has an element count of 0
  EXPECT_EQ(cells[1][0], 0);
}

// Feeds the tables of one configuration into another, as the transfer does.
void ReadInto(Task_CL& from, Task_CL& to) {
  BuildImage(from, true);
  BeginReadBack(to);
  // Group 5 is sent first and group 1 last; index 4-k maps kReadGroup5 to groupStarts[4] and
  // kReadGroup1 to groupStarts[0].
  for (int k = kReadGroup5; k <= kReadGroup1; ++k) {
    uint16_t v = from.groupStarts[static_cast<size_t>(4 - k)];
    // Each start is sent as two little-endian bytes.
    uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
    // A group start is a single value, so the reader never asks for a further cell of that kind.
    EXPECT_FALSE(ReadBackCell(to, k, b, 2));
  }
  // Hands the reader one cell at a time for as long as it asks for more. Once the list runs out it
  // sends zero cells, and the assert stops the loop if the reader asks for more than one cell past
  // the end.
  auto feed = [&](int kind, const std::vector<std::array<uint8_t, 4>>& cells) {
    size_t i = 0;
    bool more = true;
    while (more) {
      std::array<uint8_t, 4> cell = i < cells.size() ? cells[i] : std::array<uint8_t, 4>{};
      more = ReadBackCell(to, kind, cell.data(), 4);
      ++i;
      ASSERT_LE(i, cells.size() + 1) << "kind " << kind;
    }
    // The reader must stop on the last real cell, or after a single cell when the list is empty.
    EXPECT_EQ(i, std::max<size_t>(cells.size(), 1)) << "kind " << kind;
  };
  feed(kReadQueue, from.image.queue);
  feed(kReadParams, from.image.params);
  feed(kReadFlex, from.image.flex);
}

TEST_F(MemoryImage, ReadBackRebuildsTheTasks) {
  auto a = NewConfig();
  // The first task is in group 1 with area 0; the second is in group 2 with area 2 and shares 0102
  // with the first.
  AddTestTask(*a, 1, 0x100, 0x102, 0x103, 0);
  AddTestTask(*a, 2, 0x104, 0x102, 0x105, 2);
  auto b = NewConfig();
  ReadInto(*a, *b);
  EXPECT_EQ(b->errorText, "");
  ASSERT_EQ(b->UserTaskCount(), 2);
  // Read-back tasks follow the templates, so user tasks start at index templateCount.
  const TParam& t1 = *b->Task(b->templateCount);
  const TParam& t2 = *b->Task(b->templateCount + 1);
  EXPECT_EQ(t1.Group(), 1);
  EXPECT_EQ(t2.Group(), 2);
  EXPECT_EQ(t1.algorithm, kAlgTest);
  ASSERT_EQ(t1.entries.size(), 6u);
  EXPECT_EQ(t1.entries[0].value0, 0x100);
  EXPECT_EQ(t1.entries[0].typeWord, 0x1211);  // bits 8-9 and 12-13 from the descriptor
  EXPECT_EQ(t1.entries[1].value1, 2);         // area of 0102 from its descriptor
  EXPECT_EQ(t2.entries[0].value1, 2);         // 0104 was placed in area 2
  // The value bytes 11 22 33 44 come back as two little-endian words.
  EXPECT_EQ(t1.entries[3].value0, 0x2211);
  EXPECT_EQ(t1.entries[3].value1, 0x4433);
  EXPECT_EQ(t1.entries[3].typeWord, 0x2000);
  EXPECT_EQ(t1.TextOf(t1.entries[4]), "AB");
  EXPECT_EQ(t1.entries[5].value0, 0x0201);  // first four bytes of the array
  // The rebuilt configuration gives the same tables again.
  BuildImage(*b, true);
  EXPECT_EQ(Hex(b->image.queue), Hex(a->image.queue));
  EXPECT_EQ(Hex(b->image.params), Hex(a->image.params));
  EXPECT_EQ(Hex(b->image.flex), Hex(a->image.flex));
}

TEST_F(MemoryImage, ReadBackStopsAtUnknownInternalNumbersAndBadDirectories) {
  auto c = NewConfig();
  BeginReadBack(*c);
  // No task has internal number 0077, so the reader stops at the first queue cell.
  uint8_t unknown[4] = {0x77, 0x00, 0, 0};
  EXPECT_FALSE(ReadBackCell(*c, kReadQueue, unknown, 4));
  ASSERT_FALSE(c->messages.empty());
  // The unknown number is appended as four hex digits.
  EXPECT_EQ(c->messages.back(), std::string(kMsgNoInternal) + "0077");

  auto a = NewConfig();
  AddTestTask(*a, 0, 0x100, 0x102, 0x103);
  BuildImage(*a, true);
  struct Case {
    std::vector<std::array<uint8_t, 4>> flex;
    std::string error;
  } cases[] = {
      {{{0xFF, 0xFF, 0, 0}, {}, {}, {}, {}}, std::string(kMsgFlexOffset) + "FFFF"},
      {{{0x40, 0x00, 0, 0}, {}, {}, {}, {}}, kMsgOutOfArea},
  };
  for (auto& cs : cases) {
    auto b = NewConfig();
    // A's flexible table is replaced by a five-cell table whose first cell is a broken directory.
    // The queue and parameters still come from the built image.
    a->image.flex = cs.flex;
    BeginReadBack(*b);
    uint8_t none[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    // Only the single task cell is fed, then the end cell.
    ReadBackCell(*b, kReadQueue, a->image.queue[0].data(), 4);
    ReadBackCell(*b, kReadQueue, none, 4);
    for (auto& cell : a->image.params)
      if (!ReadBackCell(*b, kReadParams, cell.data(), 4)) break;
    // After the parameters, the reader expects five flexible cells, which is the size of one
    // task's merged table.
    ASSERT_EQ(b->expectedFlexCells, 5);
    for (auto& cell : cs.flex)
      if (!ReadBackCell(*b, kReadFlex, cell.data(), 4)) break;
    EXPECT_EQ(b->errorText, cs.error);
  }
}

TEST_F(MemoryImage, ReadBackIsBoundedByWhatItCanHold) {
  auto c = NewConfig();
  BeginReadBack(*c);
  // Every cell names a parameterless task and never the end cell, so only the reader's own limit
  // can stop the loop.
  uint8_t cell[4] = {0x04, 0x00, 0, 0};  // a task without parameters, endlessly
  int n = 0;
  while (ReadBackCell(*c, kReadQueue, cell, 4)) ASSERT_LT(++n, 20000);
  EXPECT_LE(c->image.queue.size(), 16384u);
}

TEST_F(MemoryImage, ShortNameChunksOfOneByte) {
  auto c = NewConfig();
  int i = c->AddTask(kAlgNone, kTaskUserBit, 0);
  // In CP1251 the Cyrillic "А" is the byte C0, which chunk 0 returns.
  c->Task(i)->shortName = "Ав1";
  c->AddTask(kAlgNone, kTaskUserBit, 0);
  c->Task(i + 1)->shortName = std::string("X\x01Y", 3);
  const int d = ShortNameChunkSize(*c);
  ASSERT_EQ(d, 1);
  // Two tasks with 8 bytes of name each, in 1-byte chunks, make 16 chunks.
  ASSERT_EQ(ShortNameChunkCount(*c, d), 16);
  std::string log;
  EXPECT_EQ(ShortNameChunk(*c, 0, d, &log), "\xC0");
  EXPECT_EQ(log, "index=0 dl=1 k8=8 n=0 k=0  :А: h=C0 ");
  EXPECT_EQ(ShortNameChunk(*c, 3, d), " ");  // beyond the name: blank
  // Chunk 9 is byte 1 of the second name, the control byte 01.
  EXPECT_EQ(ShortNameChunk(*c, 9, d), " ");  // control byte: blank
  EXPECT_EQ(ShortNameChunk(*c, 10, d), "Y");

  auto b = NewConfig();
  b->AddTask(kAlgNone, kTaskUserBit, 0);
  b->AddTask(kAlgNone, kTaskUserBit, 0);
  const char* names = "Name1   Вход2   ";
  // Converted to CP1251, each character is one byte, so chunk k is byte k of the 16-byte buffer.
  std::string cp = Utf8ToCp1251(names);
  bool more = true;
  // The loop stores chunks until StoreShortNameChunk returns false; the assert stops it after 16.
  for (int k = 0; more; ++k) {
    ASSERT_LT(k, 16);
    more = StoreShortNameChunk(*b, k, 1, reinterpret_cast<const uint8_t*>(cp.data()) + k, 1, &log);
  }
  EXPECT_EQ(b->TaskShortName(b->templateCount), "Name1   ");
  EXPECT_EQ(b->TaskShortName(b->templateCount + 1), "Вход2   ");
  // The log shows only the last call's record, for chunk 15.
  EXPECT_EQ(log, "index=15 dl=1 k8=8 n=7 k=1        :Вход2   :");
}

class MemoryImageWideNames : public testlib::TaskLibrary {
 protected:
  // The element size is set in the constructor, so it is already in effect when the test calls
  // NewConfig.
  MemoryImageWideNames() { shortNameSize_ = 2; }
};

TEST_F(MemoryImageWideNames, ChunksFollowTheElementSize) {
  auto c = NewConfig();
  int i = c->AddTask(kAlgNone, kTaskUserBit, 0);
  c->Task(i)->shortName = "ABCDE";
  ASSERT_EQ(ShortNameChunkSize(*c), 2);
  // One 8-byte name in 2-byte chunks makes 4 chunks.
  EXPECT_EQ(ShortNameChunkCount(*c, 2), 4);
  std::string log;
  // Chunk 2 covers bytes 4 and 5: the "E" and a blank past the end of the five-letter name.
  EXPECT_EQ(ShortNameChunk(*c, 2, 2, &log), "E ");
  EXPECT_EQ(log, "index=2 dl=2 k8=4 n=4 k=0  :E : h=45 20 ");
}

}  // namespace
}  // namespace ctl
