/*
 * Builds the controller's task-queue tables from a configuration and reads them back into one,
 * keeping each table as a list of 4-byte cells. BuildImage walks the user tasks in order and
 * produces four tables: one queue cell per task (internal algorithm number and offset into the
 * parameter table), the tasks' parameter bytes, and, for the flexible numbers the tasks reference,
 * a per-page directory with one placement descriptor per number inside one of four memory areas.
 * CheckImage and Occupancy run BuildImage and judge its sizes against the module. Read-back runs
 * the other way: BeginReadBack empties the configuration, then ReadBackCell receives group starts,
 * queue cells, parameter cells and descriptor cells in that order. It rebuilds the tasks once the
 * parameter table is complete and patches their reference entries once the descriptor table is.
 * The short-name functions split each user task's 8-byte name into chunks of d bytes for writing
 * and put the chunks back together on reading.
 */
#include "model/MemoryImage.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <unordered_map>

#include "platform/Text.h"

namespace ctl {

namespace {

using Cell = std::array<uint8_t, 4>;

// The 16-bit offsets of the queue cells limit the tables; a controller answering more than
// this is broken, and reading stops rather than growing without end.
constexpr size_t kMaxReadCells = 16384;

// Packs the bytes into cells and pads the last cell with zeros. For example, 6 bytes give 2 cells,
// the second holding bytes 4 and 5 followed by two zeros; an empty string gives no cells.
std::vector<Cell> ToCells(const std::string& bytes) {
  std::vector<Cell> cells((bytes.size() + 3) / 4, Cell{});
  for (size_t i = 0; i < bytes.size(); ++i) cells[i / 4][i % 4] = static_cast<uint8_t>(bytes[i]);
  return cells;
}

// Little-endian 16-bit value at `at`; the caller must make sure that at + 1 lies inside b.
uint16_t Le16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) |
                               (static_cast<uint8_t>(b[at + 1]) << 8));
}

// User tasks in configuration order. This order decides the queue order, the parameter offsets,
// which use of a flexible number counts as first, and the short-name chunk indexes.
std::vector<const TParam*> UserTasks(const Task_CL& c) {
  std::vector<const TParam*> out;
  for (int i = 0; i < c.TaskCount(); ++i)
    if (c.Task(i)->IsUser()) out.push_back(c.Task(i));
  return out;
}

// The pages of the flexible numbers used by the user tasks' reference entries.
struct FlexPages {
  // Numbers below this one are not counted as flexible; page 0 starts here rather than on a 256
  // boundary.
  uint32_t first = 0;       // the module's first flexible number
  int last = 0;             // P: the page of the highest used number (0 when none)
  std::vector<int32_t> hi;  // per page the highest used number, -1 none
  // The first reference entry (in task order) of every used number.
  std::map<uint16_t, std::pair<const TParam*, const TTaskEntry*>> firstUse;

  // Page 0 starts at the first flexible number itself, and each later page starts on the next 256
  // boundary. For example, with first 0x1234, page 0 starts at 0x1234 and page 2 at (0x12 + 2) <<
  // 8 = 0x1400.
  uint32_t PageFirst(int k) const {
    return k == 0 ? first : ((first >> 8) + static_cast<uint32_t>(k)) << 8;
  }
  // Counts one descriptor for every number from a page's start up to its highest used number,
  // unused numbers in between included; pages without a used number add nothing. For example, page
  // 0 from 0x1234 with hi 0x1236 adds 3.
  size_t Descriptors() const {
    size_t n = 0;
    for (int k = 0; k <= last; ++k)
      if (hi[static_cast<size_t>(k)] >= 0)
        n += static_cast<size_t>(hi[static_cast<size_t>(k)]) - PageFirst(k) + 1;
    return n;
  }
};

// Considers only reference entries whose number lies between the first flexible number and
// kLastFlexibleNumber. Entries that have no parameter description are passed over.
FlexPages CollectPages(const Task_CL& c) {
  FlexPages fp;
  fp.first = c.module.FirstFlexibleNumber();
  std::map<int, int32_t> hi;
  for (const TParam* t : UserTasks(c)) {
    for (const TTaskEntry& e : t->entries) {
      const TAlgParam* p = t->ParamOf(e);
      if (!p || !p->reference) continue;
      uint16_t n = e.value0;
      if (n < fp.first || n > kLastFlexibleNumber) continue;
      // emplace leaves an existing key alone, so the earliest use in task order is the one that
      // stays.
      fp.firstUse.emplace(n, std::make_pair(t, &e));
      // The page is counted relative to the page of the first flexible number. For example, with
      // first 0x1234, the number 0x1301 falls on page 1.
      int page = static_cast<int>(n >> 8) - static_cast<int>(fp.first >> 8);
      auto& h = hi.try_emplace(page, -1).first->second;
      h = std::max<int32_t>(h, n);
      fp.last = std::max(fp.last, page);
    }
  }
  // A page with no used number keeps -1. When no reference is used at all, last stays 0 and hi is
  // {-1}, so there is still one directory entry.
  fp.hi.assign(static_cast<size_t>(fp.last) + 1, -1);
  for (auto& [k, h] : hi) fp.hi[static_cast<size_t>(k)] = h;
  return fp;
}

// The parameter-table bytes of one task.
void AppendTaskBytes(const TParam& t, std::string& out) {
  // Entries that have no parameter description add no bytes. This keeps the byte count in step
  // with what RebuildTasks later reads through the algorithm's parameter list.
  for (const TTaskEntry& e : t.entries) {
    const TAlgParam* p = t.ParamOf(e);
    if (!p) continue;
    if (p->reference) {
      out.push_back(static_cast<char>(e.value0 & 0xFF));
      out.push_back(static_cast<char>(e.value0 >> 8));
      continue;
    }
    // A text value is converted to CP1251 and then cut or zero-padded to exactly n bytes. Any
    // other value is written as value0 then value1, little-endian, zero past the fourth byte. For
    // example, n = 2 with value0 0x1234 gives 34 12.
    const size_t n = static_cast<size_t>(ParamByteLength(*p));
    if (IsTextValue(*p)) {
      std::string text = Utf8ToCp1251(t.TextOf(e));
      text.resize(n, '\0');
      out += text;
    } else {
      const uint8_t v[4] = {static_cast<uint8_t>(e.value0), static_cast<uint8_t>(e.value0 >> 8),
                            static_cast<uint8_t>(e.value1), static_cast<uint8_t>(e.value1 >> 8)};
      for (size_t i = 0; i < n; ++i) out.push_back(static_cast<char>(i < 4 ? v[i] : 0));
    }
  }
}

// Any length larger than the area reports 100. Otherwise 0.5 is added before rounding, so a small
// nonzero length still shows at least 1: 1 byte of 1000 gives 0.1 + 0.5, which rounds to 1.
// Occupancy never calls this with a zero area.
int Percent(size_t length, uint16_t area) {
  if (length > area) return 100;
  double q = static_cast<double>(length) * 100.0 / area;
  if (q > 0) q += 0.5;
  return static_cast<int>(std::nearbyint(q));  // halves to even (default rounding mode)
}

}  // namespace

// The cells are concatenated in order, four bytes each, so n cells give 4n bytes.
std::string CellBytes(const std::vector<std::array<uint8_t, 4>>& cells) {
  std::string s;
  s.reserve(cells.size() * 4);
  for (auto& c : cells) s.append(reinterpret_cast<const char*>(c.data()), 4);
  return s;
}

// Counts directory and descriptor cells together, so a merged build and a split build measure the
// same total.
size_t FlexTableBytes(const Task_CL& c) {
  return 4 * (c.image.flex.size() + c.image.placement.size());
}

void BuildImage(Task_CL& c, bool merge) {
  TQueueImage& img = c.image;
  // All tables, fits flags, group starts and area counters are reset, so a rebuild never adds to
  // what an earlier build left behind.
  img.queue.clear();
  img.params.clear();
  img.flex.clear();
  img.placement.clear();
  c.fits = {true, true, true, true};
  // 0xFFFF marks a group that has no task yet; the loop after the tasks fills these in.
  c.groupStarts.fill(0xFFFF);
  c.usedAreaBytes.fill(0);
  c.bitCounters.fill(0);
  const TModul& m = c.module;
  try {
    std::string table;
    uint32_t offset = 0;
    int group = 0;
    for (const TParam* t : UserTasks(c)) {
      if (!c.fits[kFitQueue]) break;
      const int g = t->Group();
      // Records the queue byte offset of the first task met for each group 1..5. A group met again
      // later keeps that first start.
      if (g != group) {
        if (g >= 1 && g <= 5 && c.groupStarts[static_cast<size_t>(g - 1)] == 0xFFFF)
          c.groupStarts[static_cast<size_t>(g - 1)] = static_cast<uint16_t>(img.queue.size() * 4);
        group = g;
      }
      // Counts the cell about to be added; the terminator is not counted here. For example,
      // AreaSize(0) = 8 allows two task cells.
      if (m.AreaSize(0) < (img.queue.size() + 1) * 4) {
        c.fits[kFitQueue] = false;
        break;
      }
      // A queue cell holds the internal algorithm number, then the low 16 bits of the task's byte
      // offset into the parameter table, both little-endian.
      const uint16_t internal = m.InternalNumberOf(t->algorithm);
      img.queue.push_back({static_cast<uint8_t>(internal), static_cast<uint8_t>(internal >> 8),
                           static_cast<uint8_t>(offset), static_cast<uint8_t>(offset >> 8)});
      // Once the parameter table has overflowed, no more bytes are appended and the offset stops
      // advancing, but further queue cells are still added with the last offset.
      if (c.fits[kFitParams]) {
        size_t before = table.size();
        AppendTaskBytes(*t, table);
        offset += static_cast<uint32_t>(table.size() - before);
      }
      // The table is judged at its length rounded up to whole cells, so 5 bytes count as 8.
      if (m.AreaSize(1) < (table.size() + 3) / 4 * 4) c.fits[kFitParams] = false;
    }
    // The queue length leaves out the terminator cell.
    const uint16_t queueLength = static_cast<uint16_t>(img.queue.size() * 4);
    if (c.fits[kFitQueue]) img.queue.push_back({0xFF, 0xFF, 0xFF, 0xFF});
    // Fills missing starts from group 5 downward. A group without tasks takes the start of the
    // next higher group, and group 5 takes the queue length, so its range is empty. For example,
    // with a length of 12 and tasks only in groups 1 and 3 at offsets 0 and 8, groups 5 and 4 get
    // 12 and group 2 gets 8.
    for (int g = 5; g >= 1; --g) {
      uint16_t& s = c.groupStarts[static_cast<size_t>(g - 1)];
      if (s == 0xFFFF) s = g == 5 ? queueLength : c.groupStarts[static_cast<size_t>(g)];
    }
    img.params = ToCells(table);

    if (!UserTasks(c).empty()) {
      FlexPages fp = CollectPages(c);
      std::array<uint32_t, 4> address{};
      std::array<uint32_t, 4> bitByte{};
      std::array<int, 4> bitPos{8, 8, 8, 8};  // the bit byte counts as full at the start
      // The placement in each area starts at the module's AreaValue(1, a) and grows upward as
      // descriptors take storage.
      for (int a = 0; a < 4; ++a) address[static_cast<size_t>(a)] = m.AreaValue(1, a);
      std::string dir, desc;
      // The directory holds one 2-byte offset per page and is measured from the start of the
      // table, so the first descriptor follows the directory. For example, with last = 1 the
      // directory takes 4 bytes and page 0 points to offset 4.
      uint32_t off = 2u * static_cast<uint32_t>(fp.last + 1);
      for (int k = 0; k <= fp.last; ++k) {
        dir.push_back(static_cast<char>(off & 0xFF));
        dir.push_back(static_cast<char>((off >> 8) & 0xFF));
        const int32_t hi = fp.hi[static_cast<size_t>(k)];
        // A page without used numbers still gets a directory entry, pointing where the next page's
        // descriptors begin.
        if (hi < 0) continue;
        const uint32_t first = fp.PageFirst(k);
        off += 4 * (static_cast<uint32_t>(hi) - first + 1);
        for (uint32_t n = first; n <= static_cast<uint32_t>(hi); ++n) {
          auto it = fp.firstUse.find(static_cast<uint16_t>(n));
          // A number in the range that no task references gets an all-zero descriptor; DecodeFlex
          // passes over these.
          if (it == fp.firstUse.end()) {
            desc.append(4, '\0');
            continue;
          }
          const TParam& t = *it->second.first;
          const TTaskEntry& e = *it->second.second;
          const TAlgParam& p = *t.ParamOf(e);
          // The area comes from the two low bits of the first use's value1.
          const size_t area = e.value1 & 3;
          const bool bitType = p.typeCode == 0;
          const bool singleBit = bitType && p.count == 0;
          uint32_t addr;
          uint8_t low3;
          if (!singleBit) {
            // Bit arrays take ceil(count / 8) bytes; other values take size * count when count is
            // 2 or more, otherwise size. For example, 10 bits take 2 bytes, and size 4 with count
            // 3 takes 12.
            uint32_t storage =
                bitType ? (p.count + 7u) / 8u
                        : (p.count >= 2 ? static_cast<uint32_t>(p.size) * p.count : p.size);
            addr = address[area];
            address[area] += storage;
            c.usedAreaBytes[area] += storage;
            low3 = bitType ? 0 : (p.size & 7);
          } else {
            // Single bits share a byte, and a new byte is taken from the area after eight bits.
            // For example, nine single bits in area 0 take two bytes, with the ninth at bit 0 of
            // the second byte.
            if (bitPos[area] >= 8) {
              bitByte[area] = address[area];
              address[area] += 1;
              c.usedAreaBytes[area] += 1;
              bitPos[area] = 0;
            }
            addr = bitByte[area];
            low3 = static_cast<uint8_t>(bitPos[area]++);
            // Holds the number of bits used so far in the area's latest bit byte.
            c.bitCounters[area] = static_cast<uint32_t>(bitPos[area]);
          }
          // The area goes in bits 7..6, with 0x10 for the bit type and 0x08 for arrays; the low 3
          // bits hold the bit position or the low 3 bits of the element size.
          uint8_t b2 = static_cast<uint8_t>((area << 6) | (bitType ? 0x10 : 0) |
                                            (p.count >= 2 ? 0x08 : 0) | low3);
          // Bits 16..19 of the address go in the high nibble, type-word bits 12..13 in bits 3..2
          // and bits 8..9 in bits 1..0; DecodeFlex reverses the last two fields.
          uint8_t b3 =
              static_cast<uint8_t>((((addr >> 16) & 0xF) << 4) | (((e.typeWord >> 12) & 3) << 2) |
                                   ((e.typeWord >> 8) & 3));
          desc.push_back(static_cast<char>(addr & 0xFF));
          desc.push_back(static_cast<char>((addr >> 8) & 0xFF));
          desc.push_back(static_cast<char>(b2));
          desc.push_back(static_cast<char>(b3));
        }
      }
      // When merged, the directory and the descriptors form one table; otherwise the descriptors
      // go into placement.
      if (merge) {
        img.flex = ToCells(dir + desc);
      } else {
        img.flex = ToCells(dir);
        img.placement = ToCells(desc);
      }
      // Area 2 is compared with the total of both parts, whether they are merged or split.
      if (m.AreaSize(2) < FlexTableBytes(c)) c.fits[kFitFlex] = false;
    }
  } catch (const std::exception&) {
    // The cells built before the exception stay in the image; only the task count is appended to
    // the error text.
    c.errorText += " " + std::to_string(c.TaskCount());
  }
}

bool CheckImage(Task_CL& c, std::string& text, bool* hasShortNames, bool* hasChecksum) {
  // Always builds the merged form. Each message found is appended, and true is returned only when
  // none was added.
  BuildImage(c, true);
  text.clear();
  if (!c.fits[kFitQueue]) text += std::string(kMsgQueueTooLarge) + "\r";
  if (!c.fits[kFitParams]) text += std::string(kMsgParamTableTooLarge) + "\r";
  if (!c.fits[kFitFlex]) text += std::string(kMsgFlexTableTooLarge) + "\r";
  for (int a = 0; a < 4; ++a) {
    const uint32_t placed = c.usedAreaBytes[static_cast<size_t>(a)];
    // A zero size with bytes placed in the area counts as a protected area, and a nonzero size
    // smaller than the bytes placed counts as an overflow.
    const uint32_t size = c.module.AreaValue(0, a);
    if (placed > 0 && size == 0)
      text += std::string(mod::kAreaNames[a]) + kMsgProtectedArea + "\r";
    else if (size != 0 && size < placed)
      text += std::string(mod::kAreaNames[a]) + kMsgAreaOverflow + "\r";
  }
  if (hasShortNames) *hasShortNames = c.hasShortNames;
  if (hasChecksum) *hasChecksum = c.hasChecksum;
  if (text.empty()) return true;
  text += kMsgQueueNotWritten;
  return false;
}

bool Occupancy(Task_CL& c, bool merge, std::array<int, 3>& percent) {
  const TModul& m = c.module;
  // Returns before building when any area size is zero, which also keeps Percent from dividing by
  // zero.
  if (m.AreaSize(0) == 0 || m.AreaSize(1) == 0 || m.AreaSize(2) == 0) return false;
  BuildImage(c, merge);
  percent[0] = Percent(c.image.queue.size() * 4, m.AreaSize(0));
  // The parameter table is measured in whole cells, so its length is rounded up to a multiple of
  // 4.
  percent[1] = Percent(c.image.params.size() * 4, m.AreaSize(1));
  percent[2] = Percent(FlexTableBytes(c), m.AreaSize(2));
  return true;
}

// ---- Read-back -----------------------------------------------------------------------------

void BeginReadBack(Task_CL& c) {
  // The group starts are zeroed here rather than set to 0xFFFF, because the reading fills them
  // from the controller. The expected counters must start at zero because ReadBackCell adds to
  // them.
  c.DeleteUserTasks();
  c.image = {};
  c.groupStarts.fill(0);
  c.expectedParamBytes = 0;
  c.expectedFlexCells = 0;
  c.errorText.clear();
}

namespace {

// Returns the group whose range [start, end) holds the offset, searching from group 5 down; a
// group ends where the next higher group starts, and group 5 ends at the queue length. For
// example, with starts 0, 8, 8, 12, 12 and a length of 12, offset 8 gives group 3. It returns 0
// when no range holds the offset.
int GroupOfOffset(const Task_CL& c, uint32_t offset, uint32_t queueLength) {
  for (int g = 5; g >= 1; --g) {
    uint32_t start = c.groupStarts[static_cast<size_t>(g - 1)];
    uint32_t end = g == 5 ? queueLength : c.groupStarts[static_cast<size_t>(g)];
    if (start <= offset && offset < end) return g;
  }
  return 0;
}

void AddReadError(Task_CL& c, const std::string& text) {
  // Replaces the error text and also appends the message; ReadQueue treats any new message as a
  // sign of a failed reading.
  c.errorText = text;
  c.messages.push_back(text);
}

void RebuildTasks(Task_CL& c) {
  const std::string bytes = CellBytes(c.image.params);
  size_t pos = 0;
  // The next n bytes of the stream, of which only the first `keep` are materialised (a
  // value keeps four; a text is at most 64 KiB), past the end reading as zeros.
  auto take = [&](size_t n, size_t keep) {
    const size_t k = std::min(n, keep);
    std::string s = pos < bytes.size() ? bytes.substr(pos, k) : std::string();
    s.resize(k, '\0');
    // pos saturates at SIZE_MAX, so a huge length cannot wrap around back into the data.
    pos = n > SIZE_MAX - pos ? SIZE_MAX : pos + n;
    return s;
  };
  if (c.image.queue.empty()) return;
  // The last cell stored is the one that ended the queue reading, so it does not become a task.
  const size_t tasks = c.image.queue.size() - 1;
  const uint32_t queueLength = static_cast<uint32_t>(tasks * 4);
  for (size_t q = 0; q < tasks; ++q) {
    const Cell& cell = c.image.queue[q];
    uint16_t internal = static_cast<uint16_t>(cell[0] | (cell[1] << 8));
    uint16_t number = c.module.AlgorithmOfInternal(internal, false);
    const TAlgoritms* a = c.module.Algorithm(number);
    if (!a) continue;
    // The group is found from the task's byte offset in the queue, q * 4.
    int g = GroupOfOffset(c, static_cast<uint32_t>(q * 4), queueLength);
    int index = c.AddTask(number, static_cast<uint8_t>(kTaskUserBit | (g << 1)), 0);
    if (index < 0) continue;
    // Parameters are read from one running stream in the algorithm's order; the offsets held in
    // the queue cells are not consulted.
    for (int i = 0; i < a->ParamCount(); ++i) {
      const TAlgParam& p = *a->Param(i);
      if (p.reference) {
        std::string b = take(2, 2);
        uint16_t n =
            static_cast<uint16_t>(static_cast<uint8_t>(b[0]) | (static_cast<uint8_t>(b[1]) << 8));
        // These defaults stay unless another task already holds a reference entry for the number,
        // in which case that entry's area and type word are copied.
        uint16_t area = 0, typeWord = 0x3033;
        int e;
        int t = c.FindReferenceEntry(n, -1, 0, e);
        if (t >= 0 && t != index) {
          const TTaskEntry& used = c.Task(t)->entries[static_cast<size_t>(e)];
          area = used.value1;
          typeWord = used.typeWord;
        }
        c.SetParam(index, i, n, area, typeWord, "", "");
        continue;
      }
      // A text keeps up to 0xFFFF bytes and a value keeps 4; past the end of the table both read
      // as zeros.
      std::string b = take(static_cast<size_t>(ParamByteLength(p)), IsTextValue(p) ? 0xFFFF : 4);
      if (IsTextValue(p)) {
        c.SetParam(index, i, 0, 0, 0x2000, "", "");
        TParam& task = *c.Task(index);
        // The text is cut at its first zero byte, which drops the padding that AppendTaskBytes
        // added.
        size_t zero = b.find('\0');
        if (zero != std::string::npos) b.resize(zero);
        c.SetText(task, Cp1251ToUtf8(b), task.FindEntry(p.internalNumber));
      } else {
        // Pads short values to 4 bytes; for example, a 2-byte value leaves v1 at 0.
        b.resize(std::max<size_t>(b.size(), 4), '\0');
        uint16_t v0 =
            static_cast<uint16_t>(static_cast<uint8_t>(b[0]) | (static_cast<uint8_t>(b[1]) << 8));
        uint16_t v1 =
            static_cast<uint16_t>(static_cast<uint8_t>(b[2]) | (static_cast<uint8_t>(b[3]) << 8));
        c.SetParam(index, i, v0, v1, 0x2000, "", "");
      }
    }
  }
  // With no user tasks, ReadBackCell stores no descriptor cells.
  if (c.UserTaskCount() == 0) {
    c.expectedFlexCells = 0;
    return;
  }
  FlexPages fp = CollectPages(c);
  // Expects one cell per descriptor plus the directory of P + 1 two-byte entries rounded up to
  // cells. For example, P = 2 gives 3 entries in 6 bytes, which is 2 cells, that is (2 + 2) / 2.
  c.expectedFlexCells = static_cast<int32_t>(fp.Descriptors() + (fp.last + 2) / 2);
}

void DecodeFlex(Task_CL& c) {
  const std::string bytes = CellBytes(c.image.flex);
  try {
    // Fewer than two bytes throws, and the catch below reports the failure as a decode error.
    if (bytes.size() < 2) throw std::out_of_range("flex");
    uint16_t dir0 = Le16(bytes, 0);
    if (dir0 == 0xFFFF) {
      AddReadError(c, kMsgFlexOffset + IntToHex(dir0, 4));
      return;
    }
    // The pages are recomputed from the rebuilt tasks the same way BuildImage computes them, so
    // the expected numbers line up with those written.
    FlexPages fp = CollectPages(c);
    for (int k = 0; k <= fp.last; ++k) {
      if (2 * static_cast<size_t>(k) + 2 > bytes.size()) {
        AddReadError(c, kMsgOutOfArea);
        return;
      }
      // Uses the offset from the controller's directory, not a recomputed one.
      const size_t off = Le16(bytes, 2 * static_cast<size_t>(k));
      const int32_t hi = fp.hi[static_cast<size_t>(k)];
      if (hi < 0) continue;
      const uint32_t first = fp.PageFirst(k);
      for (uint32_t n = first; n <= static_cast<uint32_t>(hi); ++n) {
        // For example, off 4, first 0x1234 and n 0x1236 give at = 12.
        size_t at = off + 4 * (n - first);
        if (at + 4 > bytes.size()) {
          AddReadError(c, kMsgOutOfArea);
          return;
        }
        uint32_t v = static_cast<uint8_t>(bytes[at]) | (static_cast<uint8_t>(bytes[at + 1]) << 8) |
                     (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 16) |
                     (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24);
        // Passes over the all-zero descriptors that BuildImage writes for unused numbers, and
        // 0x0000FFFF.
        if (v == 0 || v == 0x0000FFFF) continue;
        const uint8_t b2 = static_cast<uint8_t>(bytes[at + 2]);
        const uint8_t b3 = static_cast<uint8_t>(bytes[at + 3]);
        const uint16_t area = b2 >> 6;
        // Reverses the b3 fields of BuildImage and adds 0x11. For example, b3 = 0x07 gives 3 *
        // 0x100 + 1 * 0x1000 + 0x11 = 0x1311.
        const uint16_t typeWord =
            static_cast<uint16_t>((b3 & 3) * 0x100 + ((b3 >> 2) & 3) * 0x1000 + 0x11);
        // Every user reference entry with this number gets the area and type word, not only its
        // first use.
        for (int i = 0; i < c.TaskCount(); ++i) {
          TParam& t = *c.Task(i);
          if (!t.IsUser()) continue;
          for (TTaskEntry& e : t.entries) {
            const TAlgParam* p = t.ParamOf(e);
            if (p && p->reference && e.value0 == n) {
              e.value1 = area;
              e.typeWord = typeWord;
            }
          }
        }
      }
    }
  } catch (const std::exception&) {
    AddReadError(c, kMsgDecodeFailed);
  }
}

}  // namespace

bool ReadBackCell(Task_CL& c, int kind, const uint8_t* bytes, size_t n) {
  Cell cell{};
  // Missing bytes stay zero.
  for (size_t i = 0; i < std::min<size_t>(n, 4); ++i) cell[i] = bytes[i];
  if (kind >= kReadGroup5 && kind <= kReadGroup1) {
    // Kind 0, group 5, goes to index 4, and kind 4, group 1, to index 0. Each start is a single
    // element, so the result is false.
    c.groupStarts[static_cast<size_t>(4 - kind)] = static_cast<uint16_t>(cell[0] | (cell[1] << 8));
    return false;
  }
  switch (kind) {
    case kReadQueue: {
      // The cell is stored before it is checked, so the terminator stays the last queue cell;
      // RebuildTasks relies on this.
      c.image.queue.push_back(cell);
      uint16_t internal = static_cast<uint16_t>(cell[0] | (cell[1] << 8));
      // 0 or 0xFFFF ends the queue.
      if (internal == 0 || internal == 0xFFFF) return false;
      uint16_t number = c.module.AlgorithmOfInternal(internal, true);
      // For an unknown algorithm, the module's messages are moved into the configuration, and the
      // queue reading stops; ReadQueue then drops the tasks.
      const TAlgoritms* a = number == 0xFFFF ? nullptr : c.module.Algorithm(number);
      if (!a) {
        for (auto& m : c.module.Messages()) c.messages.push_back(m);
        c.module.ClearMessages();
        if (number != 0xFFFF) c.messages.push_back(kMsgNoAlgorithm + IntToHex(number, 4));
        return false;
      }
      // The expected length grows by each task's parameter bytes: 2 for a reference, otherwise its
      // byte length.
      int64_t expected = c.expectedParamBytes;
      for (auto& p : a->Params()) expected += p.reference ? 2 : ParamByteLength(p);
      // The table cannot be longer than its cells can be read; the sum only says when to stop.
      c.expectedParamBytes = static_cast<int32_t>(std::min<int64_t>(expected, 4 * kMaxReadCells));
      return c.image.queue.size() < kMaxReadCells;
    }
    case kReadParams: {
      // Rounded up to whole cells; for example, 10 bytes want 3 cells.
      const size_t want = (static_cast<size_t>(c.expectedParamBytes) + 3) / 4;
      if (want > 0) c.image.params.push_back(cell);
      // With nothing expected, no cell is stored and RebuildTasks runs at once; the tasks it
      // creates read zeros as their parameters.
      if (c.image.params.size() >= std::min(want, kMaxReadCells)) {
        RebuildTasks(c);
        return false;
      }
      return true;
    }
    case kReadFlex: {
      const size_t want = static_cast<size_t>(c.expectedFlexCells);
      if (want > 0) c.image.flex.push_back(cell);
      if (c.image.flex.size() >= std::min(want, kMaxReadCells)) {
        // Decodes only when descriptors were expected; with none expected, the cell just passed is
        // not kept.
        if (want > 0) DecodeFlex(c);
        return false;
      }
      return true;
    }
    // Short names and unknown kinds take no cells here and end at once.
    default:
      return false;
  }
}

// ---- Short names ---------------------------------------------------------------------------

int ShortNameChunkSize(const Task_CL& c) {
  // Uses the names parameter's element size, falling back to 1 when there are no names or the size
  // does not divide 8.
  int d = c.hasShortNames ? c.ReferencedElementSize(kParamShortNames, 1) : 1;
  return d == 1 || d == 2 || d == 4 || d == 8 ? d : 1;
}

int ShortNameChunkCount(const Task_CL& c, int d) {
  if (d <= 0 || 8 % d) d = 1;
  // Each user task has 8 / d chunks; for example, 3 tasks with d = 2 give 12.
  return static_cast<int>(UserTasks(c).size()) * (8 / d);
}

namespace {
std::string ChunkLogHead(int index, int d, int per, int position, int task) {
  return "index=" + std::to_string(index) + " dl=" + std::to_string(d) +
         " k8=" + std::to_string(per) + " n=" + std::to_string(position) +
         " k=" + std::to_string(task);
}
}  // namespace

std::string ShortNameChunk(const Task_CL& c, int index, int d, std::string* log) {
  if (d <= 0 || 8 % d) d = 1;
  const int per = 8 / d;
  auto users = UserTasks(c);
  // Maps a chunk index to a task and a byte position; for example, d = 2 and index 5 give per = 4,
  // task 1, position 2.
  const int k = index / per, position = (index % per) * d;
  std::string out(static_cast<size_t>(d), ' ');
  // An index out of range gives d blanks.
  if (index < 0 || static_cast<size_t>(k) >= users.size()) return out;
  const std::string name = Utf8ToCp1251(users[static_cast<size_t>(k)]->shortName);
  for (int j = 0; j < d; ++j) {
    size_t at = static_cast<size_t>(position + j);
    // Bytes past the end of the name read as 0 and then become blanks, so a short name goes out
    // padded with spaces; bytes after the eighth are never sent.
    uint8_t b = at < name.size() ? static_cast<uint8_t>(name[at]) : 0;
    out[static_cast<size_t>(j)] = static_cast<char>(b < 0x20 ? 0x20 : b);
  }
  if (log) {
    *log = ChunkLogHead(index, d, per, position, k) + "  :" + Cp1251ToUtf8(out) + ": h=";
    for (char ch : out) *log += IntToHex(static_cast<uint8_t>(ch), 2) + " ";
  }
  return out;
}

bool StoreShortNameChunk(Task_CL& c, int index, int d, const uint8_t* bytes, size_t n,
                         std::string* log) {
  if (d <= 0 || 8 % d) d = 1;
  const int per = 8 / d;
  // The same order as UserTasks, but writable, so a chunk lands on the task it was taken from.
  std::vector<TParam*> users;
  for (int i = 0; i < c.TaskCount(); ++i)
    if (c.Task(i)->IsUser()) users.push_back(c.Task(i));
  const int k = index / per, position = (index % per) * d;
  if (index < 0 || static_cast<size_t>(k) >= users.size()) return false;
  TParam& t = *users[static_cast<size_t>(k)];
  // Chunk 0 starts from eight blanks, so nothing of an old name remains; later chunks build on
  // what the earlier ones stored, so the chunks must arrive in order.
  std::string name = position == 0 ? std::string(8, ' ') : Utf8ToCp1251(t.shortName);
  name.resize(8, ' ');
  // Copies at most d bytes, and fewer when n is smaller.
  for (int j = 0; j < d && static_cast<size_t>(j) < n; ++j)
    name[static_cast<size_t>(position + j)] = static_cast<char>(bytes[j]);
  t.shortName = Cp1251ToUtf8(name);
  if (log) *log = ChunkLogHead(index, d, per, position, k) + "        :" + t.shortName + ":";
  // Stays true until the last chunk of the last task; for example, with 2 tasks and d = 4 the
  // chunks are 0..7 and chunk 7 returns false.
  return index + 1 < static_cast<int>(users.size()) * per;
}

}  // namespace ctl
