// The record layout of a task file (.tsk): a 128-byte header, then per task an 80-byte task
// record followed by its 84-byte parameter records; a text parameter spreads its bytes over
// continuation copies of its record. This level knows bytes only: it splits a file into its
// records and puts them together again byte for byte. What the records mean for a
// configuration is TaskFile.h; the readable text form is TaskText.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Bytes.h"

namespace ctl::tsk {

constexpr size_t kHeaderSize = 128;
constexpr size_t kTaskRecordSize = 80;
constexpr size_t kParamRecordSize = 84;

// Header offsets.
constexpr size_t kHdrName = 0, kHdrNameSize = 48;
constexpr size_t kHdrMarker = 48;
constexpr size_t kHdrShort = 50, kHdrShortSize = 10;
constexpr size_t kHdrWord60 = 60, kHdrWord62 = 62, kHdrModule = 64, kHdrAreas = 68;
constexpr size_t kHdrTaskCount = 124;
constexpr int kAreaWords = 14;
// Zeroing after the two header texts stops short of their fields' last bytes.
constexpr size_t kHdrNameZeroEnd = 47, kHdrShortZeroEnd = 59;

// Task record offsets.
constexpr size_t kTskName = 0, kTskNameSize = 51;
constexpr size_t kTskShort = 51, kTskShortSize = 9;
constexpr size_t kTskNumber = 60, kTskAlgorithm = 62, kTskWord64 = 64, kTskFlags = 66;
constexpr size_t kTskReserved67 = 67, kTskWord68 = 68, kTskWord72 = 72, kTskWord76 = 76;
constexpr size_t kTskParamCount = 78;

// Parameter record offsets.
constexpr size_t kPrmTaskNumber = 0;
constexpr size_t kPrmName = 2, kPrmNameSize = 51;
constexpr size_t kPrmShort = 53, kPrmShortSize = 9;
constexpr size_t kPrmValue0 = 62, kPrmValue1 = 64, kPrmTypeWord = 66, kPrmInternal = 68;
constexpr size_t kPrmPosition = 72, kPrmGroup = 76, kPrmOne = 80;

using HeaderBytes = std::array<uint8_t, kHeaderSize>;
using TaskBytes = std::array<uint8_t, kTaskRecordSize>;
using ParamBytes = std::array<uint8_t, kParamRecordSize>;

// A length-prefixed Windows-1251 text from a field of `size` bytes; a length byte beyond the
// field is cut to the field.
std::string GetText(const uint8_t* field, size_t size);
// Stores a length-prefixed text (cut to size - 1 characters) and zeroes the bytes after it
// up to zeroEnd (an offset within the field; the field's size when not given).
void PutText(uint8_t* field, size_t size, std::string_view cp1251, size_t zeroEnd = SIZE_MAX);

// One parameter entry as stored: the record and, for a text value, the continuation copies.
struct ParamRecords {
  ParamBytes rec{};
  std::vector<ParamBytes> cont;
  bool isText = false;  // a text value (even one without continuations)
};

struct TaskRecords {
  TaskBytes rec{};
  std::vector<ParamRecords> params;
};

struct TaskFileLayout {
  HeaderBytes header{};
  std::vector<TaskRecords> tasks;
  // Bytes after the last complete record (a damaged or overlong file); kept so that a
  // re-serialised file is byte for byte the same.
  std::string trailing;
  // False when the file ended inside the header or a record, or the counts ran past it.
  bool complete = false;
  bool hasHeader = false;
};

// Number of bytes of a text value of a parameter record, for the continuation count;
// 0 or below when the entry is not a text value. Given the task record and the parameter
// record, so that the caller can look the parameter up in its algorithm.
using TextLengthFn = std::function<int(const TaskBytes&, const ParamBytes&)>;

// Number of continuation records that follow a text value of length len.
inline size_t ContinuationCount(int len) {
  return len > 4 ? (static_cast<size_t>(len) + 3) / 4 - 1 : 0;
}

// Splits a file into records. Never reads outside `bytes`; memory grows only with records
// actually present in the file, whatever the counts say.
TaskFileLayout ParseTaskFile(std::string_view bytes, const TextLengthFn& textLength);
// Puts the records together again; the exact inverse of ParseTaskFile.
std::string SerializeTaskFile(const TaskFileLayout& layout);

// The text bytes of a text value: bytes 62..65 of the record and its continuations.
std::string TextValueBytes(const ParamRecords& p);

}  // namespace ctl::tsk
