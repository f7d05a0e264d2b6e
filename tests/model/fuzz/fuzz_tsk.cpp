// Task files from outside: the record splitter, the text form and the configuration reader
// on arbitrary bytes. Properties: splitting and joining give the input back; printing and
// compiling give it back; reading into a configuration, building its image and writing it
// never crash and stay within memory bounded by the input.
//
// The configuration reader needs a library: the sample library is compiled from its text
// sources into a temporary folder once.
#include <stdlib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "library/Algoritms.h"
#include "library/LibraryFiles.h"
#include "library/LibraryText.h"
#include "library/Modul.h"
#include "model/MemoryImage.h"
#include "model/TaskFile.h"
#include "model/TaskFileFormat.h"
#include "model/TaskQueue.h"
#include "model/TaskText.h"
#include "platform/Files.h"

namespace fs = std::filesystem;
using namespace ctl;

namespace {

std::string g_lib;

void Fail(const char* what) {
  std::fprintf(stderr, "fuzz_tsk: %s\n", what);
  std::abort();
}

// Compiles data/library into a temporary directory library and opens it.
void PrepareLibrary() {
  const fs::path src = fs::path(CTL_SOURCE_DIR) / "data/library";
  std::string tmpl = (fs::temp_directory_path() / "fuzz_tsk-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) Fail("no temporary folder");
  g_lib = tmpl;
  for (const char* folder : {"ALG", "MOD", "TASK"}) {
    fs::create_directories(fs::path(g_lib) / folder);
    std::error_code ec;
    for (auto& e : fs::directory_iterator(src / folder, ec)) {
      std::string text, bytes;
      std::vector<std::string> errors;
      if (!ReadFileBytes(e.path().string(), text)) continue;
      const std::string base = e.path().filename().string().substr(0, 4);
      if (std::string(folder) == "ALG") {
        alg::AlgFileLayout l;
        if (!libtext::ParseAlg(text, l, errors)) continue;
        bytes = alg::SerializeAlgFile(l);
      } else if (std::string(folder) == "MOD") {
        mod::ModFileLayout l;
        if (!libtext::ParseMod(text, l, errors)) continue;
        bytes = mod::SerializeModFile(l);
      } else if (!tsktext::CompileTask(text, bytes, errors)) {
        continue;
      }
      const std::string ext = std::string(folder) == "ALG"   ? ".alg"
                              : std::string(folder) == "MOD" ? ".mod"
                                                             : ".tsk";
      WriteFileAtomic((fs::path(g_lib) / folder / (base + ext)).string(), bytes);
    }
  }
  std::string msg;
  if (!SharedLibrary().Open(kLibraryDir, g_lib, msg)) Fail("sample library does not open");
  SharedLibrary().LoadAll();
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(g_lib, ec);
  });
}

// A text length that depends on the record only, so that continuations get exercised
// without a library.
int SyntheticLength(const tsk::TaskBytes&, const tsk::ParamBytes& p) {
  const uint16_t internal = LeU16(&p[tsk::kPrmInternal]);
  return (internal & 0x8000) ? (internal & 0x1F) : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (PrepareLibrary(), true);
  (void)ready;
  if (!data) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);

  // Split and join.
  tsk::TaskFileLayout layout = tsk::ParseTaskFile(input, SyntheticLength);
  if (tsk::SerializeTaskFile(layout) != input) Fail("split/join changed the bytes");
  size_t recordBytes = layout.hasHeader ? tsk::kHeaderSize : 0;
  for (auto& t : layout.tasks) {
    recordBytes += tsk::kTaskRecordSize;
    for (auto& p : t.params) recordBytes += tsk::kParamRecordSize * (1 + p.cont.size());
  }
  if (recordBytes + layout.trailing.size() != size) Fail("records do not add up to the input");

  // Print and compile.
  std::string compiled;
  std::vector<std::string> errors;
  if (!tsktext::CompileTask(tsktext::PrintTask(layout), compiled, errors))
    Fail(("printed text does not compile: " + (errors.empty() ? std::string() : errors.front()))
             .c_str());
  if (compiled != input) Fail("print/compile changed the bytes");

  // Into a configuration of the module the header names (or a sample one).
  uint16_t module = 0x06C9;
  if (size >= tsk::kHeaderSize) {
    uint16_t m = LeU16(data + tsk::kHdrModule);
    if (m == 0x06C0 || m == 0x06C5 || m == 0x06C8 || m == 0x06C9 || m == 0x1108) module = m;
  }
  Task_CL config(module, false, &SharedAlgorithms(), "", g_lib + "/TASK/", g_lib + "/MOD",
                 g_lib + "/ALG");
  int read = 0;
  ReadTaskFileBytes(config, input, "fuzz.tsk", TaskFileMode::Full, true, &read);
  if (static_cast<size_t>(read) * tsk::kTaskRecordSize > size) Fail("more tasks than bytes");
  std::string text;
  CheckImage(config, text);
  std::array<int, 3> pct{};
  Occupancy(config, true, pct);
  // Written and read back, a configuration settles after one cycle: the second writing
  // gives exactly the bytes it read.
  const std::string written = TaskFileBytes(config);
  auto cycle = [&](const std::string& bytes) {
    Task_CL c(module, false, &SharedAlgorithms(), "", g_lib + "/TASK/", g_lib + "/MOD",
              g_lib + "/ALG");
    ReadTaskFileBytes(c, bytes, "again.tsk", TaskFileMode::Full, true);
    return TaskFileBytes(c);
  };
  const std::string settled = cycle(written);
  if (cycle(settled) != settled) Fail("writing a read configuration is not stable");
  return 0;
}
