// Module descriptions of the device library (MOD/XXXX.mod): one controller type, the sizes
// of the memory areas that hold its task queue and the algorithms it can run, each with the
// internal number by which the controller's task queue names it.
//
// As with algorithms, the file keeps every byte it was read from (ModFileLayout) for the
// library compiler and the dump; TModul interprets it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "library/Algoritms.h"

namespace ctl {

namespace mod {

constexpr size_t kHeaderSize = 104;
constexpr size_t kEntrySize = 6;

// Header offsets.
constexpr size_t kHdrName = 0, kHdrNameSize = 58;
constexpr size_t kHdrFirstFlexible = 58;
constexpr size_t kHdrNumber = 60;
constexpr size_t kHdrAreaSizes = 62;    // three 16-bit sizes: queue, parameter table, flexible table
constexpr size_t kHdrMemSizes = 68;     // four 32-bit sizes of the parameter memory areas
constexpr size_t kHdrMemStarts = 84;    // four 32-bit start addresses
constexpr size_t kHdrEntryCount = 100;
constexpr size_t kHdrWord102 = 102;

// Entry offsets.
constexpr size_t kEntWord0 = 0;
constexpr size_t kEntAlgorithm = 2;
constexpr size_t kEntInternal = 4;

using HeaderBytes = std::array<uint8_t, kHeaderSize>;
using EntryBytes = std::array<uint8_t, kEntrySize>;

struct ModFileLayout {
  HeaderBytes header{};
  std::vector<EntryBytes> entries;
  std::string trailing;  // bytes after the last complete entry
  bool hasHeader = false;
  bool complete = false;  // false when the file ended inside the header or an entry
};

// Names of the four parameter memory areas, in order.
inline constexpr const char* kAreaNames[4] = {"ОЗУ внутр.", "ОЗУ внешн.", "ПЗУ внутр.",
                                              "ПЗУ внешн."};

// Never reads outside `bytes`; memory grows only with the entries actually present.
ModFileLayout ParseModFile(std::string_view bytes, std::vector<std::string>* findings = nullptr);
std::string SerializeModFile(const ModFileLayout& layout);

}  // namespace mod

inline constexpr const char* kMsgInCatalog = "В каталоге ";
inline constexpr const char* kMsgNoModule = "Отсутствует описание модуля ";
inline constexpr const char* kMsgModule = "Модуль ";
inline constexpr const char* kMsgNoInternal =
    "В описании модуля отсутствует алгоритм с внутренним номером ";

class TModul {
 public:
  struct Entry {
    uint32_t algorithm = 0;  // 0xFFFF: the algorithm could not be loaded
    uint32_t internal = 0;
  };

  // An empty module working with the given algorithm index (not owned).
  explicit TModul(TSpisAlg* algorithms);
  TModul(const TModul&) = delete;
  TModul& operator=(const TModul&) = delete;

  // Loads directory + "/" + XXXX + ".mod" through the shared library and makes sure its
  // algorithms are in the index. False with messages when something is missing.
  bool Load(uint16_t moduleNumber, const std::string& directory, const std::string& locatingPath);
  // The same from the bytes of the module file; the algorithms still come from the library.
  bool LoadBytes(std::string_view bytes, const std::string& locatingPath);
  // Only the first 104 bytes of the named module file: its number and name.
  static bool PeekHeader(const std::string& path, uint16_t& number, std::string& name);

  std::string Name() const;
  uint16_t Number() const;
  uint16_t FirstFlexibleNumber() const;
  // 0: task-queue area, 1: task-parameter table, 2: flexible-parameter descriptor table.
  uint16_t AreaSize(int index) const;
  // Row 0: size of parameter memory area 0..3; row 1: its start address.
  uint32_t AreaValue(int row, int area) const;

  bool HasAlgorithm(uint16_t algorithm) const;
  const TAlgoritms* Algorithm(uint16_t algorithm) const;
  std::string AlgorithmName(uint16_t algorithm, bool full) const;
  uint16_t InternalNumberOf(uint16_t algorithm) const;
  uint16_t AlgorithmOfInternal(uint16_t internal, bool report);
  bool Is32ItemAlgorithm(uint16_t algorithm) const;

  bool HasMessages() const { return !messages_.empty(); }
  void CopyMessages(std::vector<std::string>& to) const { to = messages_; }
  void ClearMessages() { messages_.clear(); }
  const std::vector<std::string>& Messages() const { return messages_; }

  const std::vector<Entry>& Entries() const { return entries_; }
  const std::vector<uint16_t>& ItemAlgorithms32() const { return items32_; }
  const std::string& Directory() const { return directory_; }
  TSpisAlg* Algorithms() const { return algorithms_; }
  const mod::ModFileLayout& Layout() const { return layout_; }

 private:
  void Clear();

  mod::ModFileLayout layout_;
  std::vector<Entry> entries_;
  std::vector<std::string> messages_;
  TSpisAlg* algorithms_;
  std::string directory_;
  std::vector<uint16_t> items32_;
};

}  // namespace ctl
