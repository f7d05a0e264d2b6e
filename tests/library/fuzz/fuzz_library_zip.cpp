// The zip library loader on arbitrary archive bytes: opening, loading everything and
// looking files up must fail cleanly, never crash or hold unbounded memory.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "library/LibraryFiles.h"
#include "platform/Files.h"
#include "platform/Folders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    std::string p = ctl::TempDir() + "fuzz_library_zip_" + std::to_string(::getpid()) + ".zip";
    std::atexit([] {
      ::unlink(
          (ctl::TempDir() + "fuzz_library_zip_" + std::to_string(::getpid()) + ".zip").c_str());
    });
    return p;
  }();
  if (!ctl::WriteFileAtomic(path, std::string_view(reinterpret_cast<const char*>(data), size)))
    return 0;
  ctl::LibraryFiles lib;
  lib.SetMessageHook([](const std::string&) {});
  if (lib.Open(ctl::kLibraryZip, path)) {
    lib.LoadAll();
    lib.GetStream("version.txt");
    lib.GetStream("0001.alg");
    lib.LoadFiles({"0002.mod", "0002.tsk"});
    std::vector<std::string> missing;
    lib.MissingAlgorithms({"0001.ALG", "0003.ALG"}, missing);
  }
  return 0;
}
