// Algorithm descriptions of the device library (ALG/XXXX.alg) and the process-wide index of
// the algorithms loaded so far.
//
// The file keeps every byte it was read from (AlgFileLayout), so that the library compiler
// and the dump write back exactly what they read; TAlgoritms interprets the layout into
// parameter descriptors for the rest of the program.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Bytes.h"

namespace ctl {

// ---- The .alg file as stored ------------------------------------------------------------

namespace alg {

constexpr size_t kHeaderSize = 70;
constexpr size_t kRecordSize = 72;
constexpr size_t kTextBlockSize = 260;

// Header offsets.
constexpr size_t kHdrName = 0, kHdrNameSize = 49;
constexpr size_t kHdrShort = 49, kHdrShortSize = 9;
constexpr size_t kHdrNumber = 58;
constexpr size_t kHdrTextFlag = 60;
constexpr size_t kHdrWord62 = 62;
constexpr size_t kHdrParamCount = 64;
constexpr size_t kHdrWord66 = 66;
constexpr size_t kHdrGroupCount = 68;

// Parameter record offsets.
constexpr size_t kRecWord0 = 0;
constexpr size_t kRecInternal = 2;
constexpr size_t kRecName = 4, kRecNameSize = 52;
constexpr size_t kRecCount = 56;
constexpr size_t kRecShort = 58, kRecShortSize = 9;
constexpr size_t kRecSize = 67;
constexpr size_t kRecType = 68;
constexpr size_t kRecByteA = 69;
constexpr size_t kRecByteB = 70;
constexpr size_t kRecByteC = 71;

// Text block offsets.
constexpr size_t kTxtHead = 0;  // 4 bytes, not interpreted
constexpr size_t kTxtText = 4, kTxtTextSize = 256;

using HeaderBytes = std::array<uint8_t, kHeaderSize>;
using RecordBytes = std::array<uint8_t, kRecordSize>;
using TextBlockBytes = std::array<uint8_t, kTextBlockSize>;

// The whole file, byte for byte.
struct AlgFileLayout {
  HeaderBytes header{};
  std::vector<RecordBytes> records;  // as many as the header's count and the file allow
  bool hasTextBlock = false;
  TextBlockBytes textBlock{};
  // Bytes after the last complete part (an overlong or damaged file).
  std::string trailing;
  bool hasHeader = false;
  // False when the file ended inside the header, a record or the text block.
  bool complete = false;
};

// Type code of a stored type byte: 1, 2 and 3 stand for 0x81, 0xC4 and 0x92.
uint8_t TypeCodeOfStored(uint8_t stored);

// Splits a file into its parts. Never reads outside `bytes`; memory grows only with the
// records actually present, whatever the count says. With full off only the header is
// taken (the rest goes to `trailing`). Findings (UTF-8 texts) say what was wrong.
AlgFileLayout ParseAlgFile(std::string_view bytes, bool full,
                           std::vector<std::string>* findings = nullptr);
// The exact inverse of ParseAlgFile (with full on).
std::string SerializeAlgFile(const AlgFileLayout& layout);

}  // namespace alg

// ---- Length-prefixed texts in fixed fields ----------------------------------------------

// The UTF-8 text of a field of `size` bytes: a length byte and Windows-1251 characters; a
// length byte beyond the field is cut to the field.
std::string FieldText(const uint8_t* field, size_t size);
// Stores a UTF-8 text as length byte + Windows-1251 characters (cut to size - 1) and zeroes
// the rest of the field.
void PutFieldText(uint8_t* field, size_t size, std::string_view utf8);
// True when the field is exactly what PutFieldText makes of its own text (no bytes after
// the text, a length within the field), so that the text alone describes it.
bool FieldIsCanonical(const uint8_t* field, size_t size);

// ---- Parameter descriptors and the algorithm --------------------------------------------

// What one parameter record means to the program.
struct TAlgParam {
  std::string name;       // up to 51 characters
  std::string shortName;  // up to 8
  uint16_t internalNumber = 0;
  uint8_t typeCode = 0;
  uint8_t size = 0;    // element size in bytes
  uint16_t count = 0;  // element count, or the length in bytes of a text value
  bool markA = false;  // byte A bit 0 is 0
  uint8_t group = 0;   // byte A bits 4-7 for a reference, else 0
  bool reference = false;  // byte B bit 0 is 0
  uint8_t sizeClass = 0;   // byte B bits 1-2
  uint8_t subClass = 0;    // byte B bits 3-4
  bool text = false;       // byte C bit 0 is 1
  uint8_t defaultArea = 0; // byte C bits 1-3

  // The type word of the memory image: 0x1000 for a non-reference; for a reference
  // sizeClass*0x1000 + subClass*0x100 + 0x22, or 0x1222 when both are 0.
  uint16_t TypeWord() const;
};

TAlgParam DescriptorOfRecord(const alg::RecordBytes& rec);

// Error text of an unreadable algorithm file.
inline constexpr const char* kMsgBrokenFile = "Нарушена структура файла ";
inline constexpr const char* kMsgMissingAlg = "отсутствует алгоритм ";
inline constexpr const char* kMsgMissingAlgs = "отсутствуют алгоритмы ";

class TAlgoritms {
 public:
  // An empty description whose number is 0xFFFF.
  TAlgoritms();
  // Reads the description through the shared library (see Read).
  TAlgoritms(const std::string& fileName, bool full);
  TAlgoritms(const TAlgoritms&) = delete;
  TAlgoritms& operator=(const TAlgoritms&) = delete;

  // Reads ALG/XXXX.alg through the shared library (locating it from the file name when it
  // is not open). False with ErrorText() when the file is absent or broken.
  bool Read(const std::string& fileName, bool full);
  // The same from bytes at hand; fileName is used for the error text and FileName().
  bool ReadBytes(std::string_view bytes, const std::string& fileName, bool full);

  std::string Name() const;
  std::string ShortName() const;
  uint16_t Number() const;
  uint16_t TextBlockFlag() const;
  uint16_t StoredParamCount() const;  // N as the header says
  int ParamCount() const { return static_cast<int>(params_.size()); }
  // The group of the last reference record whose group is 1..5; 0 when none.
  uint16_t GroupCount() const { return groupCount_; }
  bool Has32ItemMark() const { return has32_; }
  const std::string& ErrorText() const { return error_; }
  const std::string& FileName() const { return fileName_; }
  const std::string& Description() const { return description_; }
  // Findings beyond the error text (truncation, overlong texts), for the dump and tests.
  const std::vector<std::string>& Findings() const { return findings_; }

  // First descriptor with this internal number, or -1.
  int FindParam(uint16_t internalNumber) const;
  // nullptr outside 0..ParamCount()-1.
  const TAlgParam* Param(int index) const;
  const std::vector<TAlgParam>& Params() const { return params_; }

  // Per-index accessors (0 / empty outside the bounds).
  std::string ParamName(int i) const;
  std::string ParamShortName(int i) const;
  uint16_t ParamInternalNumber(int i) const;
  uint8_t ParamType(int i) const;
  uint8_t ParamSize(int i) const;
  uint16_t ParamCountOf(int i) const;
  bool ParamMarkA(int i) const;
  bool ParamReference(int i) const;
  bool ParamText(int i) const;
  uint8_t ParamGroup(int i) const;
  uint8_t ParamSizeClass(int i) const;
  uint8_t ParamSubClass(int i) const;
  uint8_t ParamDefaultArea(int i) const;
  uint16_t ParamTypeWord(int i) const;

  // The file as read, byte for byte.
  const alg::AlgFileLayout& Layout() const { return layout_; }

 private:
  void Clear();

  alg::AlgFileLayout layout_;
  std::vector<TAlgParam> params_;
  std::string error_;
  std::string fileName_;
  bool has32_ = false;
  std::string description_;
  uint16_t groupCount_ = 0;
  std::vector<std::string> findings_;
};

// The index of loaded algorithms, ordered by number (equal numbers in insertion order).
class TSpisAlg {
 public:
  using ErrorCallback = std::function<void(const std::string& text)>;

  TSpisAlg() = default;
  TSpisAlg(const TSpisAlg&) = delete;
  TSpisAlg& operator=(const TSpisAlg&) = delete;

  void Clear();
  // The first algorithm with this number, or nullptr.
  const TAlgoritms* Find(uint16_t number) const;
  // Loads the algorithms of `numbers` that are not yet indexed. Each number found (already
  // indexed or loaded now) becomes 0xFFFF and its mark the algorithm's 32-item mark.
  // marks is resized to numbers.size(). False with ErrorText() when some have no file.
  bool EnsureLoaded(const std::string& locatingPath, bool full, std::vector<uint8_t>& marks,
                    std::vector<uint16_t>& numbers);
  // Puts an algorithm into the index (the index owns it).
  void Insert(std::unique_ptr<TAlgoritms> algorithm);

  const std::string& ErrorText() const { return error_; }
  // The error texts of the files the last EnsureLoaded could not read although the library
  // has them (each also went to the error callback), so that a caller can name them.
  const std::vector<std::string>& ReadErrors() const { return readErrors_; }
  int32_t MinNumber() const { return minNumber_; }
  int32_t MaxNumber() const { return maxNumber_; }
  size_t Count() const { return index_.size(); }
  void SetErrorCallback(ErrorCallback cb) { onError_ = std::move(cb); }
  // Algorithms in index order.
  std::vector<const TAlgoritms*> All() const;

 private:
  std::multimap<uint16_t, std::unique_ptr<TAlgoritms>> index_;
  std::string error_;
  std::vector<std::string> readErrors_;
  int32_t minNumber_ = -1;
  int32_t maxNumber_ = 0;
  ErrorCallback onError_;
};

// The process-wide index; created on first use, recreated (freeing every algorithm) by
// ResetSharedAlgorithms when the library is reloaded.
TSpisAlg& SharedAlgorithms();
void ResetSharedAlgorithms();

}  // namespace ctl
