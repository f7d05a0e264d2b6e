// Temporary bodies; the real ones follow.
#include "library/LibraryFiles.h"

namespace ctl {
bool IsLibraryFilePath(std::string_view) { return false; }
std::string_view LibraryFileNamePart(std::string_view p) { return p; }
void LibraryFilesCore::ClearCache() { cache_.clear(); }
MemoryStream* LibraryFilesCore::GetStream(std::string_view) { return nullptr; }
MemoryStream* LibraryFilesCore::FindCached(std::string_view) const { return nullptr; }
bool LibraryFilesCore::IsCached(std::string_view) const { return false; }
void LibraryLoaderCore::ClearCache() { cache_.clear(); }
std::string LibraryLoaderCore::GetVersion() { return {}; }
MemoryStream* LibraryLoaderCore::GetStream(std::string_view) { return nullptr; }
void LibraryLoaderCore::ResolvePaths(std::vector<std::string>&) {}
std::string LibraryLoaderCore::ResolvePath(std::string_view n) { return std::string(n); }
std::unique_ptr<LibraryLoaderCore> LibraryLoaderCore::Create(int32_t) { return nullptr; }
LibraryCache LibraryLoaderCore::TakeCache() { return std::move(cache_); }
bool LibraryLoaderDir::Analyse() { return false; }
bool LibraryLoaderDir::LoadAll() { return false; }
bool LibraryLoaderDir::LoadFiles(const std::vector<std::string>&) { return false; }
bool LibraryLoaderDir::ListFiles(std::vector<std::string>&) { return false; }
bool LibraryLoaderDir::LoadOne(std::string_view, std::string&, std::string&) { return false; }
bool LibraryLoaderZip::Analyse() { return false; }
bool LibraryLoaderZip::LoadAll() { return false; }
bool LibraryLoaderZip::LoadFiles(const std::vector<std::string>&) { return false; }
bool LibraryLoaderZip::ListFiles(std::vector<std::string>&) { return false; }
bool LibraryLoaderZip::LoadOne(std::string_view, std::string&, std::string&) { return false; }
bool LibraryFiles::Open(int32_t, const std::string&, std::string& m) { m.clear(); return false; }
bool LibraryFiles::OpenPath(const std::string&) { return false; }
void LibraryFiles::LocateFrom(const std::string&) {}
void LibraryFiles::ClearCache() { cache_.clear(); }
bool LibraryFiles::Analyse() { return false; }
bool LibraryFiles::LoadAll() { return false; }
bool LibraryFiles::LoadFiles(const std::vector<std::string>&) { return false; }
MemoryStream* LibraryFiles::GetStream(std::string_view) { return nullptr; }
MemoryStream* LibraryFiles::GetStreamIfOpen(std::string_view) { return nullptr; }
std::unique_ptr<MemoryStream> LibraryFiles::ReadExternalFile(const std::string&) { return nullptr; }
std::string LibraryFiles::WithExtension(std::string_view n, int) { return std::string(n); }
std::string LibraryFiles::ResolveName(std::string_view n) const { return std::string(n); }
std::optional<std::vector<std::string>> LibraryFiles::ListByKind(int) { return std::nullopt; }
bool LibraryFiles::IsLibraryFileName(std::string_view) const { return false; }
bool LibraryFiles::MayWrite(std::string_view) const { return true; }
void LibraryFiles::MissingAlgorithms(const std::vector<std::string>&, std::vector<std::string>&) {}
void LibraryFiles::Reset() {}
std::unique_ptr<LibraryLoaderCore> LibraryFiles::MakeLoader() { return nullptr; }
void LibraryFiles::Report(const LibraryLoaderCore&) {}
namespace { std::unique_ptr<LibraryFiles> g_lib; }
LibraryFiles& SharedLibrary() { if (!g_lib) g_lib = std::make_unique<LibraryFiles>(); return *g_lib; }
LibraryFiles* SharedLibraryIfExists() { return g_lib.get(); }
void ReleaseSharedLibrary() { g_lib.reset(); }
}  // namespace ctl
