// The settings values file (".prm") beside a configuration file: one record per parameter
// value of the configuration, binary and little-endian.
//
// Record: a 24-byte header, then its elements of 8 bytes each.
//   header  0 parameter (u16)   2 element count (u16; 0 and 1 both mean one)
//           4 reserved (2)      6 value type (u8)     7 reserved (5)
//          12 first element index (u32, written 0)   16 last element index (u32, written 0)
//          20 always 0 in files we write              21 padding (3)
//   element 0 element index (u16)  2 value bytes (4)  6 valid flag (u8)  7 reserved (u8)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/GroupVocabulary.h"

namespace ctl {

constexpr size_t kPrmHeaderSize = 24;
constexpr size_t kPrmElementSize = 8;
// A settings values file is a few kilobytes; anything far larger is not one.
constexpr size_t kPrmMaxFileSize = 16u << 20;

constexpr uint16_t kPrmTypeCode = 0xF000;
constexpr uint16_t kPrmSerialNumber = 0xF001;
constexpr uint16_t kPrmSoftwareVersion = 0xF002;
constexpr uint16_t kPrmPassword = 0xF025;
constexpr uint16_t kPrmSkipped = 0xFFFF;

// Where the configuration's adjuster password (0xF025) came from and whether it is shown
// masked. Only a password read from a controller while masked is kept out of the file: one
// that came from a file is the user's own and is written back, or it would be lost.
enum class PasswordOrigin { None, File, Controller };
struct PasswordMask {
  bool masked = false;
  PasswordOrigin origin = PasswordOrigin::None;
  bool WithholdFromFile() const { return masked && origin == PasswordOrigin::Controller; }
};
// True when the value list holds a valid 0xF025 value that is neither all 00 nor all FF
// (the rule that masks the password after a read or an open).
bool HoldsPassword(const std::vector<WriteEntry>& entries, const std::vector<WriteValue>& values);

struct PrmWriteOptions {
  uint16_t typeCode = 0;          // for the 0xF000 record added when the list has none
  bool withholdPassword = false;  // PasswordMask::WithholdFromFile()
};

// What a read found besides the records.
struct PrmReadReport {
  int droppedHeaders = 0;     // headers with byte 20 set (their elements are skipped too)
  bool truncated = false;     // the file ended inside a record; that record is dropped
  size_t trailingBytes = 0;   // bytes after the last full record
  std::optional<uint16_t> typeCode;  // value of 0xF000
  std::string serialNumber;          // 0xF001 formatted by its type
  std::string softwareVersion;       // 0xF002 formatted by its type
};

// Adds a 0xF000 record (type 0x92, the type code as four hexadecimal digits, one element)
// when the list has none.
void EnsureTypeRecord(std::vector<WriteEntry>& entries, std::vector<WriteValue>& values,
                      uint16_t typeCode);

// The file's bytes for the lists: every record but 0xFFFF (and 0xF025 when withheld), the
// element indexes written as 0. Records whose first/last indexes fall outside the value list
// are written with the elements that exist. Does not add the 0xF000 record.
std::string BuildPrm(const std::vector<WriteEntry>& entries, const std::vector<WriteValue>& values,
                     bool withholdPassword);

// Appends the records of the bytes to the lists: while a full header remains; a header with
// byte 20 set is dropped with its elements; a record that ends early is dropped and ends the
// read. Memory stays within the size of the input whatever the counts say.
void ParsePrm(std::string_view bytes, std::vector<WriteEntry>& entries,
              std::vector<WriteValue>& values, PrmReadReport* report = nullptr);

// Reads a file (at most kPrmMaxFileSize bytes). False with a message when it cannot be read;
// a short or damaged file is not an error (see the report).
bool ReadPrmFile(const std::string& path, std::vector<WriteEntry>& entries,
                 std::vector<WriteValue>& values, PrmReadReport* report = nullptr,
                 std::string* error = nullptr);

// Adds the 0xF000 record when missing, then writes the file atomically: on failure the old
// file stays as it was and *error says why.
bool WritePrmFile(const std::string& path, std::vector<WriteEntry>& entries,
                  std::vector<WriteValue>& values, const PrmWriteOptions& options,
                  std::string* error = nullptr);

// The values of a record formatted by its type and joined by blanks.
std::string PrmRecordText(const WriteEntry& entry, const std::vector<WriteValue>& values);

}  // namespace ctl
