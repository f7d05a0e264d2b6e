/*
 * Converts between the configuration's write entries and values and the binary settings values
 * file. BuildPrm flattens each entry into a header followed by its elements, and ParsePrm rebuilds
 * entries whose first and last indexes point into the appended value list. The file functions wrap
 * both with size checks and an atomic write, and WritePrmFile adds the type record before
 * building, so a written file carries one.
 */
#include "ops/PrmFile.h"

#include <algorithm>

#include "model/ValueTypes.h"
#include "platform/Bytes.h"
#include "platform/FileNames.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace ctl {

namespace {

// An entry is usable only when both indexes lie inside the value list and first does not exceed
// last.
bool InRange(const WriteEntry& e, const std::vector<WriteValue>& values) {
  return e.first >= 0 && e.last >= e.first && static_cast<size_t>(e.last) < values.size();
}

}  // namespace

bool HoldsPassword(const std::vector<WriteEntry>& entries, const std::vector<WriteValue>& values) {
  // Only the first 0xF025 entry is judged; a later one is never looked at.
  for (const WriteEntry& e : entries) {
    if (e.parameter != kPrmPassword) continue;
    if (!InRange(e, values)) return false;
    const WriteValue& v = values[e.first];
    if (!v.valid) return false;
    bool all00 = true, allFF = true;
    for (uint8_t b : v.bytes) {
      all00 = all00 && b == 0;
      allFF = allFF && b == 0xFF;
    }
    return !all00 && !allFF;
  }
  return false;
}

void EnsureTypeRecord(std::vector<WriteEntry>& entries, std::vector<WriteValue>& values,
                      uint16_t typeCode) {
  for (const WriteEntry& e : entries)
    if (e.parameter == kPrmTypeCode) return;
  WriteEntry e;
  e.parameter = kPrmTypeCode;
  e.elementCount = 1;
  e.valueType = 0x92;
  WriteValue v;
  ValueBytes b{};
  // The type code goes in as four hex digits, e.g. 0x1234 as "1234", parsed with the record's own
  // value type; the new record points at the value appended at the end.
  v.valid = ParseValue(IntToHex(typeCode, 4), 0x92, b) == kParseOk;
  std::copy_n(b.begin(), 4, v.bytes.begin());
  e.first = e.last = static_cast<int32_t>(values.size());
  values.push_back(v);
  entries.push_back(e);
}

std::string BuildPrm(const std::vector<WriteEntry>& entries, const std::vector<WriteValue>& values,
                     bool withholdPassword) {
  std::string out;
  for (const WriteEntry& e : entries) {
    if (e.parameter == kPrmSkipped) continue;
    if (e.parameter == kPrmPassword && withholdPassword) continue;
    uint8_t h[kPrmHeaderSize] = {};
    PutLeU16(h, e.parameter);
    PutLeU16(h + 2, e.elementCount);
    h[6] = e.valueType;
    // Reserved bytes and the two element indexes (12, 16) stay 0; byte 20 is 0.
    out.append(reinterpret_cast<const char*>(h), sizeof h);
    // The element count in the header says how many elements follow; the reader relies on
    // it, so exactly that many are written (missing ones as empty, invalid values).
    const size_t count = std::max<size_t>(e.elementCount, 1);
    for (size_t i = 0; i < count; ++i) {
      uint8_t el[kPrmElementSize] = {};
      const size_t at = static_cast<size_t>(e.first) + i;
      // An element comes from the value list only while its index lies inside both the list and
      // the entry; otherwise a zeroed element with index i and the valid flag clear is written.
      if (e.first >= 0 && at < values.size() && static_cast<int64_t>(at) <= e.last) {
        const WriteValue& v = values[at];
        PutLeU16(el, v.index);
        std::copy(v.bytes.begin(), v.bytes.end(), el + 2);
        el[6] = v.valid ? 1 : 0;
      } else {
        PutLeU16(el, static_cast<uint16_t>(i));
      }
      out.append(reinterpret_cast<const char*>(el), sizeof el);
    }
  }
  return out;
}

void ParsePrm(std::string_view bytes, std::vector<WriteEntry>& entries,
              std::vector<WriteValue>& values, PrmReadReport* report) {
  PrmReadReport local;
  PrmReadReport& r = report ? *report : local;
  size_t pos = 0;
  // Each pass needs a full header; fewer remaining bytes end the loop and count as trailing bytes.
  while (bytes.size() - pos >= kPrmHeaderSize) {
    const auto* h = reinterpret_cast<const uint8_t*>(bytes.data() + pos);
    const uint16_t count = LeU16(h + 2);
    const size_t elements = std::max<size_t>(count, 1);
    // need is checked against the remaining bytes before anything is appended, so a header
    // claiming 65535 elements (24 + 65535 × 8 bytes) in a short file only marks it truncated.
    const size_t need = kPrmHeaderSize + elements * kPrmElementSize;
    if (bytes.size() - pos < need) {
      // The file ends inside this record: drop it.
      r.truncated = true;
      r.trailingBytes = bytes.size() - pos;
      return;
    }
    if (h[20] != 0) {
      // Not a header we write; its elements go with it, so the next record stays in step.
      ++r.droppedHeaders;
      pos += need;
      continue;
    }
    WriteEntry e;
    e.parameter = LeU16(h);
    e.elementCount = count;
    e.valueType = h[6];
    // Values are appended after any already in the list, so parsing into non-empty lists keeps
    // earlier indexes valid.
    e.first = static_cast<int32_t>(values.size());
    const auto* el = h + kPrmHeaderSize;
    for (size_t i = 0; i < elements; ++i, el += kPrmElementSize) {
      WriteValue v;
      v.index = LeU16(el);
      std::copy(el + 2, el + 6, v.bytes.begin());
      v.valid = el[6] != 0;
      values.push_back(v);
    }
    e.last = static_cast<int32_t>(values.size()) - 1;
    entries.push_back(e);
    // The type code is the first two bytes of the first element, little-endian.
    if (e.parameter == kPrmTypeCode) r.typeCode = LeU16(values[e.first].bytes.data());
    if (e.parameter == kPrmSerialNumber) r.serialNumber = PrmRecordText(e, values);
    if (e.parameter == kPrmSoftwareVersion) r.softwareVersion = PrmRecordText(e, values);
    pos += need;
  }
  r.trailingBytes = bytes.size() - pos;
  r.truncated = r.trailingBytes != 0;
}

bool ReadPrmFile(const std::string& path, std::vector<WriteEntry>& entries,
                 std::vector<WriteValue>& values, PrmReadReport* report, std::string* error) {
  // The size is checked from the file status before reading and again on the bytes read, since the
  // file may change in between.
  const PathStatus status = StatUtf8(path);
  if (!status.regular) {
    if (error) *error = "Не удается открыть файл " + path;
    return false;
  }
  if (status.size > kPrmMaxFileSize) {
    if (error) *error = "Файл " + path + " не является файлом настроек (слишком большой)";
    return false;
  }
  std::string bytes;
  if (!ReadFileBytes(path, bytes, error)) return false;
  if (bytes.size() > kPrmMaxFileSize) {
    if (error) *error = "Файл " + path + " не является файлом настроек (слишком большой)";
    return false;
  }
  ParsePrm(bytes, entries, values, report);
  return true;
}

bool WritePrmFile(const std::string& path, std::vector<WriteEntry>& entries,
                  std::vector<WriteValue>& values, const PrmWriteOptions& options,
                  std::string* error) {
  EnsureTypeRecord(entries, values, options.typeCode);
  return WriteFileAtomic(path, BuildPrm(entries, values, options.withholdPassword), error);
}

std::string PrmRecordText(const WriteEntry& entry, const std::vector<WriteValue>& values) {
  std::string out;
  if (!InRange(entry, values)) return out;
  for (int32_t i = entry.first; i <= entry.last; ++i) {
    std::string t = Trim(FormatValue(entry.valueType,
                                     std::string_view(reinterpret_cast<const char*>(values[i].bytes.data()), 4)));
    // A blank goes only between two non-empty texts, so empty elements leave no doubled blanks.
    if (!out.empty() && !t.empty()) out += ' ';
    out += t;
  }
  return out;
}

}  // namespace ctl
