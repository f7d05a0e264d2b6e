/*
 * Reads algorithm description files of the device library and keeps loaded ones in a shared index.
 * ParseAlgFile splits raw bytes into header, parameter records, optional text block and trailing
 * bytes, and SerializeAlgFile joins them back in the same order. TAlgoritms::Read fetches the
 * bytes through the shared LibraryFiles. ReadBytes parses them and turns each record into a
 * TAlgParam, deriving the group count and the 32-item mark. TSpisAlg owns the algorithms in a
 * multimap by number. Its EnsureLoaded reads the ones not yet indexed and separates files the
 * library lacks from files that failed to read.
 */
#include "library/Algoritms.h"

#include <algorithm>

#include "library/LibraryFiles.h"
#include "platform/Text.h"

namespace ctl {

// ---- Fixed text fields --------------------------------------------------------------------

std::string FieldText(const uint8_t* field, size_t size) {
  // A zero-size field has no room even for the length byte.
  if (size == 0) return {};
  // For example, with size 9 and a length byte of 20, only the 8 bytes after the length byte are
  // read.
  size_t len = std::min<size_t>(field[0], size - 1);
  return Cp1251ToUtf8(std::string_view(reinterpret_cast<const char*>(field + 1), len));
}

void PutFieldText(uint8_t* field, size_t size, std::string_view utf8) {
  if (size == 0) return;
  // The cut is applied after conversion, so it counts Windows-1251 bytes. For example, a
  // 12-character text in a 9-byte field stores length 8 and the first 8 characters.
  std::string cp = Utf8ToCp1251(utf8);
  size_t len = std::min(cp.size(), size - 1);
  // Zeroing the whole field first leaves every byte after the text at 0, which is what
  // FieldIsCanonical checks for.
  std::fill(field, field + size, uint8_t{0});
  field[0] = static_cast<uint8_t>(len);
  std::copy(cp.begin(), cp.begin() + static_cast<std::ptrdiff_t>(len), field + 1);
}

bool FieldIsCanonical(const uint8_t* field, size_t size) {
  if (size == 0) return true;
  if (field[0] > size - 1) return false;
  // Any nonzero byte after the text means PutFieldText could not reproduce the field from its text
  // alone.
  for (size_t i = 1 + field[0]; i < size; ++i)
    if (field[i] != 0) return false;
  return true;
}

namespace alg {

uint8_t TypeCodeOfStored(uint8_t stored) {
  switch (stored) {
    case 1: return 0x81;
    case 2: return 0xC4;
    case 3: return 0x92;
    default: return stored;
  }
}

AlgFileLayout ParseAlgFile(std::string_view bytes, bool full, std::vector<std::string>* findings) {
  AlgFileLayout out;
  auto note = [&](std::string text) {
    if (findings) findings->push_back(std::move(text));
  };
  size_t pos = 0;
  // take copies n bytes only when that many remain, and only then advances pos. Since pos never
  // passes bytes.size(), the subtraction does not wrap.
  auto take = [&](uint8_t* dst, size_t n) {
    if (bytes.size() - pos < n) return false;
    std::copy_n(reinterpret_cast<const uint8_t*>(bytes.data()) + pos, n, dst);
    pos += n;
    return true;
  };
  // When the header is short, every byte goes to trailing, and hasHeader and complete stay false.
  if (!take(out.header.data(), kHeaderSize)) {
    out.trailing.assign(bytes);
    note("файл короче заголовка алгоритма (" + std::to_string(bytes.size()) + " из " +
         std::to_string(kHeaderSize) + " байт)");
    return out;
  }
  out.hasHeader = true;
  bool ok = true;
  if (full) {
    const uint16_t n = LeU16(&out.header[kHdrParamCount]);
    // Never reserve more than the file can hold.
    out.records.reserve(std::min<size_t>(n, (bytes.size() - pos) / kRecordSize));
    for (uint16_t i = 0; i < n; ++i) {
      RecordBytes rec;
      // A partial record is not kept. Its bytes stay unconsumed and end up in trailing.
      if (!take(rec.data(), kRecordSize)) {
        note("файл обрывается в записи параметра " + std::to_string(i + 1) + " из " +
             std::to_string(n));
        ok = false;
        break;
      }
      out.records.push_back(rec);
    }
    // The text block is read only when every record was present and the header's flag word is
    // nonzero.
    if (ok && LeU16(&out.header[kHdrTextFlag]) != 0) {
      if (take(out.textBlock.data(), kTextBlockSize)) {
        out.hasTextBlock = true;
      } else {
        note("файл обрывается в блоке текста описания");
        ok = false;
      }
    }
  }
  // With full off, everything after the header goes to trailing and complete is true.
  out.trailing.assign(bytes.substr(pos));
  out.complete = ok;
  if (ok && full && !out.trailing.empty())
    note("лишние байты в конце файла: " + std::to_string(out.trailing.size()));
  return out;
}

std::string SerializeAlgFile(const AlgFileLayout& layout) {
  std::string out;
  // Without a header, the whole input sits in trailing, so it is written back unchanged.
  if (layout.hasHeader) {
    out.append(reinterpret_cast<const char*>(layout.header.data()), kHeaderSize);
    for (auto& r : layout.records) out.append(reinterpret_cast<const char*>(r.data()), kRecordSize);
    if (layout.hasTextBlock)
      out.append(reinterpret_cast<const char*>(layout.textBlock.data()), kTextBlockSize);
  }
  out += layout.trailing;
  return out;
}

}  // namespace alg

// ---- Descriptors ------------------------------------------------------------------------

uint16_t TAlgParam::TypeWord() const {
  if (!reference) return 0x1000;
  if (sizeClass == 0 && subClass == 0) return 0x1222;
  // For example, sizeClass 2 and subClass 1 give 0x2000 + 0x100 + 0x22 = 0x2122.
  return static_cast<uint16_t>(sizeClass * 0x1000 + subClass * 0x100 + 0x22);
}

TAlgParam DescriptorOfRecord(const alg::RecordBytes& r) {
  using namespace alg;
  TAlgParam p;
  p.name = FieldText(&r[kRecName], kRecNameSize);
  p.shortName = FieldText(&r[kRecShort], kRecShortSize);
  p.internalNumber = LeU16(&r[kRecInternal]);
  p.typeCode = TypeCodeOfStored(r[kRecType]);
  p.size = r[kRecSize];
  p.count = LeU16(&r[kRecCount]);
  const uint8_t a = r[kRecByteA], b = r[kRecByteB], c = r[kRecByteC];
  // For example, a = 0x30 and b = 0x0A give markA true, reference true, group 3, sizeClass 1 and
  // subClass 1.
  p.markA = (a & 1) == 0;
  p.reference = (b & 1) == 0;
  p.group = p.reference ? static_cast<uint8_t>(a >> 4) : 0;
  p.sizeClass = (b >> 1) & 3;
  p.subClass = (b >> 3) & 3;
  p.text = (c & 1) != 0;
  p.defaultArea = (c >> 1) & 7;
  return p;
}

// ---- TAlgoritms ---------------------------------------------------------------------------

TAlgoritms::TAlgoritms() { PutLeU16(&layout_.header[alg::kHdrNumber], 0xFFFF); }

TAlgoritms::TAlgoritms(const std::string& fileName, bool full) : TAlgoritms() {
  // An empty name leaves the empty description built by the delegated constructor.
  if (!fileName.empty()) Read(fileName, full);
}

void TAlgoritms::Clear() {
  // layout_ and fileName_ are not reset here; ReadBytes replaces both.
  error_.clear();
  description_.clear();
  params_.clear();
  has32_ = false;
  groupCount_ = 0;
  findings_.clear();
}

bool TAlgoritms::Read(const std::string& fileName, bool full) {
  Clear();
  LibraryFiles& lib = SharedLibrary();
  // The library is located from this file name only if it is not yet valid.
  if (!lib.Valid()) lib.LocateFrom(fileName);
  const std::string name = LibraryFiles::WithExtension(fileName, kLibAlg);
  MemoryStream* s = lib.GetStreamIfOpen(name);
  const std::string resolved = lib.ResolveName(name);
  bool ok = false;
  if (s) {
    ok = ReadBytes(s->Data(), fileName, full);
  } else {
    error_ = std::string(kMsgBrokenFile) + "\"" + fileName + "\"";
  }
  // This replaces the name ReadBytes stored with the library's resolved name, on success and
  // failure alike.
  fileName_ = resolved;
  return ok;
}

bool TAlgoritms::ReadBytes(std::string_view bytes, const std::string& fileName, bool full) {
  Clear();
  fileName_ = fileName;
  layout_ = alg::ParseAlgFile(bytes, full, &findings_);
  // On failure params_ is empty, but layout_ keeps whatever was parsed.
  if (!layout_.hasHeader || !layout_.complete) {
    // A short file is what an input/output error on fetching it looks like.
    error_ = std::string(kMsgBrokenFile) + "\"" + fileName + "\"";
    params_.clear();
    return false;
  }
  int qualifying = 0;
  params_.reserve(layout_.records.size());
  for (auto& rec : layout_.records) {
    TAlgParam p = DescriptorOfRecord(rec);
    // When several reference records qualify, the last one wins.
    if (p.reference && p.group >= 1 && p.group <= 5) groupCount_ = p.group;
    if (p.markA && p.typeCode == 0 && !p.text) ++qualifying;
    params_.push_back(std::move(p));
  }
  if (layout_.hasTextBlock)
    description_ = FieldText(&layout_.textBlock[alg::kTxtText], alg::kTxtTextSize);
  // The mark is set only when exactly 32 records have markA, type code 0 and no text flag.
  has32_ = qualifying == 32;
  return true;
}

std::string TAlgoritms::Name() const {
  return FieldText(&layout_.header[alg::kHdrName], alg::kHdrNameSize);
}
std::string TAlgoritms::ShortName() const {
  return FieldText(&layout_.header[alg::kHdrShort], alg::kHdrShortSize);
}
uint16_t TAlgoritms::Number() const { return LeU16(&layout_.header[alg::kHdrNumber]); }
uint16_t TAlgoritms::TextBlockFlag() const { return LeU16(&layout_.header[alg::kHdrTextFlag]); }
uint16_t TAlgoritms::StoredParamCount() const {
  return LeU16(&layout_.header[alg::kHdrParamCount]);
}

int TAlgoritms::FindParam(uint16_t internalNumber) const {
  for (size_t i = 0; i < params_.size(); ++i)
    if (params_[i].internalNumber == internalNumber) return static_cast<int>(i);
  return -1;
}

const TAlgParam* TAlgoritms::Param(int index) const {
  if (index < 0 || index >= ParamCount()) return nullptr;
  return &params_[static_cast<size_t>(index)];
}

// Each generated accessor returns a value-initialized result (0, false or empty) for an index
// outside the descriptors.
#define CTL_PARAM_ACCESSOR(type, fn, expr) \
  type TAlgoritms::fn(int i) const {       \
    const TAlgParam* p = Param(i);         \
    return p ? (expr) : type{};            \
  }
CTL_PARAM_ACCESSOR(std::string, ParamName, p->name)
CTL_PARAM_ACCESSOR(std::string, ParamShortName, p->shortName)
CTL_PARAM_ACCESSOR(uint16_t, ParamInternalNumber, p->internalNumber)
CTL_PARAM_ACCESSOR(uint8_t, ParamType, p->typeCode)
CTL_PARAM_ACCESSOR(uint8_t, ParamSize, p->size)
CTL_PARAM_ACCESSOR(uint16_t, ParamCountOf, p->count)
CTL_PARAM_ACCESSOR(bool, ParamMarkA, p->markA)
CTL_PARAM_ACCESSOR(bool, ParamReference, p->reference)
CTL_PARAM_ACCESSOR(bool, ParamText, p->text)
CTL_PARAM_ACCESSOR(uint8_t, ParamGroup, p->group)
CTL_PARAM_ACCESSOR(uint8_t, ParamSizeClass, p->sizeClass)
CTL_PARAM_ACCESSOR(uint8_t, ParamSubClass, p->subClass)
CTL_PARAM_ACCESSOR(uint8_t, ParamDefaultArea, p->defaultArea)
CTL_PARAM_ACCESSOR(uint16_t, ParamTypeWord, p->TypeWord())
#undef CTL_PARAM_ACCESSOR

// ---- TSpisAlg -----------------------------------------------------------------------------

void TSpisAlg::Clear() {
  index_.clear();
  error_.clear();
  readErrors_.clear();
  // minNumber_ of -1 marks an empty index.
  minNumber_ = -1;
  maxNumber_ = 0;
}

const TAlgoritms* TSpisAlg::Find(uint16_t number) const {
  auto it = index_.find(number);
  return it == index_.end() ? nullptr : it->second.get();
}

void TSpisAlg::Insert(std::unique_ptr<TAlgoritms> algorithm) {
  const uint16_t n = algorithm->Number();
  // A multimap places a new element after equal keys, so Find keeps returning the first algorithm
  // inserted under a number.
  index_.emplace(n, std::move(algorithm));  // after equal keys
  if (minNumber_ < 0 || n < minNumber_) minNumber_ = n;
  if (n > maxNumber_) maxNumber_ = n;
}

std::vector<const TAlgoritms*> TSpisAlg::All() const {
  std::vector<const TAlgoritms*> v;
  v.reserve(index_.size());
  for (auto& [n, a] : index_) v.push_back(a.get());
  return v;
}

bool TSpisAlg::EnsureLoaded(const std::string& locatingPath, bool full,
                            std::vector<uint8_t>& marks, std::vector<uint16_t>& numbers) {
  error_.clear();
  readErrors_.clear();
  // Every mark starts at 0, and only numbers that are found get their mark set.
  marks.assign(numbers.size(), 0);
  std::vector<std::string> toRead;
  for (size_t i = 0; i < numbers.size(); ++i) {
    if (const TAlgoritms* a = Find(numbers[i])) {
      marks[i] = a->Has32ItemMark();
      numbers[i] = 0xFFFF;
    } else {
      // Only numbers not yet indexed are read; their file names are the number in four hex digits
      // plus ".ALG".
      toRead.push_back(IntToHex(numbers[i], 4) + ".ALG");
    }
  }
  if (toRead.empty()) return true;

  std::vector<std::pair<std::string, std::string>> failed;  // file name, error text
  for (auto& name : toRead) {
    auto a = std::make_unique<TAlgoritms>();
    // A failed read is reported through the callback and remembered, and loading continues with
    // the next file.
    if (!a->Read(name, full)) {
      failed.emplace_back(name, a->ErrorText());
      if (onError_) onError_(a->ErrorText());
      continue;
    }
    const uint16_t n = a->Number();
    const bool mark = a->Has32ItemMark();
    Insert(std::move(a));
    // The match uses the number from the file's header, and only the first still-open slot with
    // that number is marked.
    for (size_t i = 0; i < numbers.size(); ++i) {
      if (numbers[i] == n) {
        numbers[i] = 0xFFFF;
        marks[i] = mark;
        break;
      }
    }
  }

  LibraryFiles& lib = SharedLibrary();
  if (!lib.Valid()) lib.LocateFrom(locatingPath);
  std::vector<std::string> missing;
  // MissingAlgorithms lists the requested names the library does not have.
  lib.MissingAlgorithms(toRead, missing);
  // A failed read of a file the library has: damaged, not missing.
  for (auto& [name, text] : failed)
    if (std::find(missing.begin(), missing.end(), name) == missing.end())
      readErrors_.push_back(text);
  // Read errors alone do not fail the call. When nothing is missing the result is true, and
  // callers find damaged files in ReadErrors().
  if (missing.empty()) return true;
  std::string joined;
  for (auto& m : missing) joined += (joined.empty() ? "" : ",") + m;
  // The singular or plural prefix is chosen by count, and the names are joined by commas.
  error_ = (missing.size() == 1 ? kMsgMissingAlg : kMsgMissingAlgs) + joined;
  return false;
}

// ---- The shared index ---------------------------------------------------------------------

namespace {
std::unique_ptr<TSpisAlg>& SharedSlot() {
  // A function-local static, created empty and filled by the first SharedAlgorithms call.
  static std::unique_ptr<TSpisAlg> slot;
  return slot;
}
}  // namespace

TSpisAlg& SharedAlgorithms() {
  auto& s = SharedSlot();
  if (!s) s = std::make_unique<TSpisAlg>();
  return *s;
}

// This destroys the previous index and every algorithm in it. Pointers taken from it earlier no
// longer refer to anything live.
void ResetSharedAlgorithms() { SharedSlot() = std::make_unique<TSpisAlg>(); }

}  // namespace ctl
