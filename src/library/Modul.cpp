/*
 * Reads module files into a byte-exact layout and interprets that layout for look-ups between
 * algorithm numbers and the controller's internal numbers. ParseModFile copies the 104-byte header
 * and as many 6-byte entries as both the stored count and the file length allow, keeping every
 * other byte as trailing, and SerializeModFile writes the same parts back in the same order.
 * TModul::Load finds the file through the shared library and hands its bytes to LoadBytes.
 * LoadBytes fills the entry list, asks the algorithm index for every referenced algorithm and sets
 * 0xFFFF on the entries it could not resolve. The query methods read the header and entry list
 * that LoadBytes leaves behind, and messages accumulate until they are cleared or replaced.
 */
#include "library/Modul.h"

#include <algorithm>

#include "library/LibraryFiles.h"
#include "platform/Text.h"

namespace ctl {

namespace mod {

ModFileLayout ParseModFile(std::string_view bytes, std::vector<std::string>* findings) {
  ModFileLayout out;
  auto note = [&](std::string text) {
    if (findings) findings->push_back(std::move(text));
  };
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  // A file shorter than the header keeps all its bytes as trailing, with hasHeader and complete
  // left false, so serializing it gives back exactly the input.
  if (bytes.size() < kHeaderSize) {
    out.trailing.assign(bytes);
    note("файл короче заголовка модуля (" + std::to_string(bytes.size()) + " из " +
         std::to_string(kHeaderSize) + " байт)");
    return out;
  }
  std::copy_n(data, kHeaderSize, out.header.begin());
  out.hasHeader = true;
  size_t pos = kHeaderSize;
  const uint16_t n = LeU16(&out.header[kHdrEntryCount]);
  // Example: a 130-byte file with a stored count of 5 leaves 26 bytes after the header, so fit is
  // 4 and got is 4; the last 2 bytes become trailing and complete is false.
  const size_t fit = (bytes.size() - pos) / kEntrySize;
  const size_t got = std::min<size_t>(n, fit);
  out.entries.resize(got);
  for (size_t i = 0; i < got; ++i, pos += kEntrySize)
    std::copy_n(data + pos, kEntrySize, out.entries[i].begin());
  out.trailing.assign(bytes.substr(pos));
  // Only a file holding every stored entry is complete; trailing bytes after a complete entry list
  // produce a note but do not change complete.
  out.complete = got == n;
  if (!out.complete)
    note("файл обрывается: записей алгоритмов " + std::to_string(got) + " из " +
         std::to_string(n));
  else if (!out.trailing.empty())
    note("лишние байты в конце файла: " + std::to_string(out.trailing.size()));
  return out;
}

std::string SerializeModFile(const ModFileLayout& layout) {
  std::string out;
  // Without a header only the trailing bytes are written, which is all that ParseModFile kept for
  // a short file.
  if (layout.hasHeader) {
    out.append(reinterpret_cast<const char*>(layout.header.data()), kHeaderSize);
    for (auto& e : layout.entries) out.append(reinterpret_cast<const char*>(e.data()), kEntrySize);
  }
  out += layout.trailing;
  return out;
}

}  // namespace mod

TModul::TModul(TSpisAlg* algorithms) : algorithms_(algorithms) {}

void TModul::Clear() {
  entries_.clear();
  items32_.clear();
  messages_.clear();
}

bool TModul::Load(uint16_t moduleNumber, const std::string& directory,
                  const std::string& locatingPath) {
  Clear();
  // The layout is reset here because the missing-file path below returns before LoadBytes, so Name
  // and Number then read a zeroed header.
  layout_ = {};
  directory_ = directory;
  const std::string hex = IntToHex(moduleNumber, 4);
  const std::string fileName = directory + "/" + hex + ".mod";
  LibraryFiles& lib = SharedLibrary();
  if (!lib.Valid()) lib.LocateFrom(fileName);
  // The library is located from this module's path only when it is not yet valid, and it is
  // reloaded when the cache does not hold every file.
  if (lib.Valid() && lib.CachedCount() != lib.FileCount()) lib.LoadAll();
  MemoryStream* s = lib.GetStreamIfOpen(LibraryFiles::WithExtension(fileName, kLibMod));
  if (!s) {
    messages_.push_back(kMsgInCatalog + directory);
    messages_.push_back(kMsgNoModule + hex);
    return false;
  }
  return LoadBytes(s->Data(), locatingPath);
}

bool TModul::LoadBytes(std::string_view bytes, const std::string& locatingPath) {
  Clear();
  std::vector<std::string> findings;
  // The findings are reported only for an incomplete file; a note about extra bytes after a
  // complete file is dropped.
  layout_ = mod::ParseModFile(bytes, &findings);
  // A short file reads as far as it goes; what is missing counts as absent entries.
  for (auto& e : layout_.entries)
    entries_.push_back({LeU16(&e[mod::kEntAlgorithm]), LeU16(&e[mod::kEntInternal])});
  bool ok = true;
  if (!layout_.complete) {
    ok = false;
    messages_.push_back(kMsgModule + IntToHex(Number(), 4) + " " + Name());
    for (auto& f : findings) messages_.push_back(f);
  }
  // With no entries or no index there is nothing to load, and the result reflects only the file's
  // completeness.
  if (entries_.empty() || !algorithms_) return ok;

  std::vector<uint16_t> numbers;
  numbers.reserve(entries_.size());
  for (auto& e : entries_) numbers.push_back(static_cast<uint16_t>(e.algorithm));
  std::vector<uint8_t> marks;
  // The loops below treat a number left other than 0xFFFF as an algorithm that was not found, and
  // a non-zero mark as an algorithm with 32-bit items; both vectors are read by entry position.
  const bool loaded = algorithms_->EnsureLoaded(locatingPath, true, marks, numbers);
  // An algorithm file that is there but cannot be read fails the load as a missing one does;
  // the index only hands its text to a callback, so it is named here.
  const std::vector<std::string>& unreadable = algorithms_->ReadErrors();
  if (!loaded || !unreadable.empty()) {
    ok = false;
    messages_.push_back(kMsgModule + IntToHex(Number(), 4) + " " + Name());
    messages_.push_back(kMsgInCatalog + locatingPath);
    if (!loaded) messages_.push_back(algorithms_->ErrorText());
    messages_.insert(messages_.end(), unreadable.begin(), unreadable.end());
  }
  // Any number not marked done has no algorithm behind it; it matches no lookup.
  for (size_t i = 0; i < entries_.size(); ++i)
    if (numbers[i] != 0xFFFF) entries_[i].algorithm = 0xFFFF;
  for (size_t i = 0; i < entries_.size(); ++i)
    if (marks[i]) items32_.push_back(static_cast<uint16_t>(entries_[i].algorithm));
  return ok;
}

bool TModul::PeekHeader(const std::string& path, uint16_t& number, std::string& name) {
  LibraryFiles& lib = SharedLibrary();
  if (!lib.Valid()) lib.LocateFrom(path);
  MemoryStream* s = lib.GetStreamIfOpen(LibraryFiles::WithExtension(path, kLibMod));
  // The stream must hold the whole header, and only a stream that is already open is used; unlike
  // Load, this does not reload the library.
  if (!s || s->Size() < mod::kHeaderSize) return false;
  const auto* h = reinterpret_cast<const uint8_t*>(s->Data().data());
  number = LeU16(h + mod::kHdrNumber);
  name = FieldText(h + mod::kHdrName, mod::kHdrNameSize);
  return true;
}

std::string TModul::Name() const { return FieldText(&layout_.header[mod::kHdrName], mod::kHdrNameSize); }
uint16_t TModul::Number() const { return LeU16(&layout_.header[mod::kHdrNumber]); }
uint16_t TModul::FirstFlexibleNumber() const {
  return LeU16(&layout_.header[mod::kHdrFirstFlexible]);
}
uint16_t TModul::AreaSize(int index) const {
  // An index outside 0..2 gives 0 rather than reading past the three stored sizes.
  if (index < 0 || index > 2) return 0;
  return LeU16(&layout_.header[mod::kHdrAreaSizes + 2 * static_cast<size_t>(index)]);
}
uint32_t TModul::AreaValue(int row, int area) const {
  if (row < 0 || row > 1 || area < 0 || area > 3) return 0;
  // Example: row 1 with area 2 reads the 32-bit value at byte 84 + 8, that is bytes 92 to 95 of
  // the header.
  const size_t base = row == 0 ? mod::kHdrMemSizes : mod::kHdrMemStarts;
  return LeU32(&layout_.header[base + 4 * static_cast<size_t>(area)]);
}

bool TModul::HasAlgorithm(uint16_t algorithm) const {
  // 0xFFFF marks an entry without algorithm: it never matches.
  if (algorithm == 0xFFFF) return false;
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const Entry& e) { return e.algorithm == algorithm; });
}

const TAlgoritms* TModul::Algorithm(uint16_t algorithm) const {
  if (!HasAlgorithm(algorithm) || !algorithms_) return nullptr;
  return algorithms_->Find(algorithm);
}

std::string TModul::AlgorithmName(uint16_t algorithm, bool full) const {
  const TAlgoritms* a = Algorithm(algorithm);
  if (!a) return {};
  return full ? a->Name() : a->ShortName();
}

// When an algorithm appears in several entries, the first one gives the internal number.
uint16_t TModul::InternalNumberOf(uint16_t algorithm) const {
  if (algorithm == 0xFFFF) return 0xFFFF;
  for (auto& e : entries_)
    if (e.algorithm == algorithm) return static_cast<uint16_t>(e.internal);
  return 0xFFFF;
}

// A failed look-up with report set replaces all earlier messages with a single message naming the
// internal number; a look-up of 0xFFFF is never reported.
uint16_t TModul::AlgorithmOfInternal(uint16_t internal, bool report) {
  for (auto& e : entries_)
    if (e.internal == internal) return static_cast<uint16_t>(e.algorithm);
  if (internal != 0xFFFF && report) {
    messages_.clear();
    messages_.push_back(kMsgNoInternal + IntToHex(internal, 4));
  }
  return 0xFFFF;
}

bool TModul::Is32ItemAlgorithm(uint16_t algorithm) const {
  return std::find(items32_.begin(), items32_.end(), algorithm) != items32_.end();
}

}  // namespace ctl
