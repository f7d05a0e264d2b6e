// ctllib image FILE [--lib PATH] [--json]: the memory image of a configuration as the
// controller would receive it: queue image, group starts, parameter table, descriptor table,
// bytes placed per memory area, occupancy, the queue checksum and the result of the check
// against the module. FILE is a task file (.tsk) or its text form (.tsk.txt). The library is
// PATH, else the one the file lies in, else the RE-D9 library in the data folder (ProgramDataDir).
// Exit status 1 when the file cannot be read, is damaged or the image does not fit the module.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "CliCommands.h"
#include "LibraryChoice.h"
#include "library/Algoritms.h"
#include "library/LibraryFiles.h"
#include "library/Modul.h"
#include "model/MemoryImage.h"
#include "model/TaskFile.h"
#include "model/TaskFileFormat.h"
#include "model/TaskQueue.h"
#include "model/TaskText.h"
#include "platform/FileNames.h"
#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/Text.h"

namespace ctl::cli {
namespace {

// Formats bytes as a hex dump of 16 bytes per line. Each line starts with the indent and the
// 4-digit hex offset, followed by the bytes as two hex digits each, separated by spaces. For
// example, 20 bytes give two lines: offset 0000 with 16 bytes, then offset 0010 with the last 4.
// Empty input gives an empty string.
std::string HexLines(const std::string& bytes, const std::string& indent) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 16) {
    out += indent + IntToHex(static_cast<int64_t>(i), 4) + ":";
    for (size_t j = i; j < bytes.size() && j < i + 16; ++j)
      out += " " + IntToHex(static_cast<uint8_t>(bytes[j]), 2);
    out += "\n";
  }
  return out;
}

// Writes each byte as two hex digits with no separators, so 3 bytes give 6 characters; the JSON
// "data" fields use this form.
std::string HexString(const std::string& bytes) {
  std::string s;
  for (unsigned char c : bytes) s += IntToHex(c, 2);
  return s;
}

// Splits the check text at carriage returns, and each CR ends one item: "a\rb" gives ["a","b"],
// "a\r\rb" gives ["a","","b"], and "a\r" gives just ["a"] because an empty final piece is dropped.
std::vector<std::string> SplitCr(const std::string& text) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : text) {
    if (c == '\r') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// Builds a JSON array of strings escaped by JsonString and separated by ", "; an empty vector
// gives "[]".
std::string JsonList(const std::vector<std::string>& items) {
  std::string s = "[";
  for (size_t i = 0; i < items.size(); ++i) s += (i ? ", " : "") + JsonString(items[i]);
  return s + "]";
}

// Reads the task file, or compiles its text form into a temporary .tsk, then opens the library and
// loads the file into the Task_CL model. It then computes the check, checksum and occupancy and
// prints everything as text or JSON. Success requires both that the image fits the module and that
// the file is not damaged.
int RunImage(const Args& args) {
  std::string path, libPath;
  bool json = false;
  // The first argument not starting with "--" becomes the path. A second path, any other option,
  // or a trailing "--lib" without a value is a usage error.
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--json")
      json = true;
    else if (args[i] == "--lib" && i + 1 < args.size())
      libPath = args[++i];
    else if (path.empty() && args[i].rfind("--", 0) != 0)
      path = args[i];
    else {
      std::fprintf(stderr, "image: unexpected argument '%s'\n", args[i].c_str());
      return kExitUsage;
    }
  }
  if (path.empty()) {
    std::fprintf(stderr, "usage: ctllib image FILE.tsk [--lib PATH] [--json]\n");
    return kExitUsage;
  }

  std::string bytes, error;
  // The suffix test ignores letter case. The text form is read under the text-source size cap, a
  // binary file under the task-file cap.
  const bool text = UpperUtf8(path).ends_with(".TSK.TXT");
  if (!ReadFileBytes(path, bytes, &error, text ? kMaxTextSourceSize : kMaxTaskFileSize)) {
    std::fprintf(stderr, "image: %s\n", error.c_str());
    return kExitFailed;
  }
  std::string taskPath = path;
  std::string tempFile;
  if (text) {
    // The text form: compiled into a temporary task file that the model then reads.
    std::vector<std::string> errors;
    std::string compiled;
    if (!tsktext::CompileTask(bytes, compiled, errors)) {
      for (auto& e : errors) std::fprintf(stderr, "image: %s: %s\n", path.c_str(), e.c_str());
      return kExitFailed;
    }
    bytes = compiled;
    // The name includes the process id, so runs in different processes do not write over each
    // other's temporary file.
    tempFile =
        IncludeTrailingSeparator(TempDir()) + "ctllib-image-" + std::to_string(::getpid()) + ".tsk";
    if (!WriteFileAtomic(tempFile, bytes, &error)) {
      std::fprintf(stderr, "image: %s\n", error.c_str());
      return kExitFailed;
    }
    taskPath = tempFile;
  }
  // From here on, every return removes the temporary file. When the input was already binary,
  // tempFile is empty and nothing is removed.
  struct Cleanup {
    std::string file;
    ~Cleanup() {
      if (!file.empty()) RemoveFileUtf8(file);
    }
  } cleanup{tempFile};

  // For the text form these are the compiled bytes. The length check must come before reading the
  // module number at kHdrModule, or a short file would be read past its end.
  if (bytes.size() < tsk::kHeaderSize) {
    std::fprintf(stderr, "image: %s: not a task file (%zu bytes)\n", path.c_str(), bytes.size());
    return kExitFailed;
  }
  // The module number is stored little-endian in the header; it selects the module description
  // that Task_CL loads.
  const uint16_t moduleNumber =
      LeU16(reinterpret_cast<const uint8_t*>(bytes.data()) + tsk::kHdrModule);

  // The hook is set before the library is opened, so messages produced during opening also reach
  // stderr with the "image:" prefix.
  LibraryFiles& lib = SharedLibrary();
  lib.SetMessageHook([](const std::string& t) { std::fprintf(stderr, "image: %s\n", t.c_str()); });
  if (!OpenLibraryFor(path, libPath, error)) {
    std::fprintf(stderr, "image: %s\n", error.c_str());
    return kExitFailed;
  }
  // For a zip library root starts from an empty string, otherwise from the library folder. Task_CL
  // receives the TASK/, MOD and ALG paths under it.
  const std::string root =
      IncludeTrailingSeparator(lib.Kind() == kLibraryZip ? std::string() : lib.Path());
  Task_CL config(moduleNumber, false, &SharedAlgorithms(), taskPath, root + "TASK/", root + "MOD",
                 root + "ALG");

  // A damaged file (one that ends inside a record, or has bytes past its last record) is
  // shown as far as it goes, but is not a configuration to rely on.
  const tsk::TaskFileLayout layout = tsk::ParseTaskFile(bytes, TextLengthOf(config));
  // These findings are added after the model's own messages in both output forms.
  std::vector<std::string> damage;
  // (A file that ends inside a record is named by the model's own message.)
  if (layout.complete && !layout.trailing.empty())
    damage.push_back("лишние байты в конце файла: " + std::to_string(layout.trailing.size()));
  const bool damaged = !layout.complete || !layout.trailing.empty();

  std::string checkText;
  // CheckImage fills checkText with CR-separated lines that SplitCr splits below. ComputeChecksum
  // has to run before ChecksumText is read for the F028 output.
  const bool fits = CheckImage(config, checkText);
  config.ComputeChecksum();
  std::array<int, 3> pct{};
  const bool haveOccupancy = Occupancy(config, true, pct);
  const TModul& m = config.module;
  // The raw bytes of the three image parts: the queue (F004), the parameter table (F00A) and the
  // flexible-parameter descriptor table (F00B).
  const std::string queue = CellBytes(config.image.queue);
  const std::string params = CellBytes(config.image.params);
  const std::string flex = CellBytes(config.image.flex);
  const std::vector<std::string> check = SplitCr(checkText);
  // Group starts in the order of their parameters F009 (group 1) .. F005 (group 5).
  const char* groupParams[5] = {"F009", "F008", "F007", "F006", "F005"};

  // The JSON is assembled by hand with a fixed key order. Byte data is given as hex strings next
  // to their lengths and area sizes.
  if (json) {
    std::string o = "{\n";
    o += "  \"file\": " + JsonString(path) + ",\n";
    o += "  \"module\": " + JsonString(IntToHex(config.moduleNumber, 4)) + ",\n";
    o += "  \"moduleName\": " + JsonString(m.Name()) + ",\n";
    o += "  \"name\": " + JsonString(config.Name()) + ",\n";
    o += "  \"templateTasks\": " + std::to_string(config.templateCount) + ",\n";
    o += "  \"userTasks\": " + std::to_string(config.UserTaskCount()) + ",\n";
    o += "  \"queue\": {\"bytes\": " + std::to_string(queue.size()) +
         ", \"area\": " + std::to_string(m.AreaSize(0)) +
         ", \"data\": " + JsonString(HexString(queue)) + "},\n";
    o += "  \"groupStarts\": [";
    // The five group starts are written by index 0..4, the same order as groupParams.
    for (int g = 0; g < 5; ++g)
      o += (g ? ", " : "") + std::to_string(config.groupStarts[static_cast<size_t>(g)]);
    o += "],\n";
    o += "  \"paramTable\": {\"bytes\": " + std::to_string(params.size()) +
         ", \"area\": " + std::to_string(m.AreaSize(1)) +
         ", \"data\": " + JsonString(HexString(params)) + "},\n";
    o += "  \"flexTable\": {\"bytes\": " + std::to_string(flex.size()) +
         ", \"area\": " + std::to_string(m.AreaSize(2)) +
         ", \"data\": " + JsonString(HexString(flex)) + "},\n";
    o += "  \"memoryAreas\": [";
    // For each of the four areas: size is AreaValue(0,a), start is AreaValue(1,a), and placed is
    // the model's usedAreaBytes.
    for (int a = 0; a < 4; ++a) {
      o += std::string(a ? ", " : "") + "{\"name\": " + JsonString(mod::kAreaNames[a]) +
           ", \"size\": " + std::to_string(m.AreaValue(0, a)) +
           ", \"start\": " + std::to_string(m.AreaValue(1, a)) +
           ", \"placed\": " + std::to_string(config.usedAreaBytes[static_cast<size_t>(a)]) + "}";
    }
    o += "],\n";
    // Occupancy returned false, so JSON null is written instead of percentages.
    if (haveOccupancy)
      o += "  \"occupancy\": [" + std::to_string(pct[0]) + ", " + std::to_string(pct[1]) + ", " +
           std::to_string(pct[2]) + "],\n";
    else
      o += "  \"occupancy\": null,\n";
    o += "  \"checksum\": " + JsonString(config.ChecksumText()) + ",\n";
    o += "  \"shortNames\": " + std::string(config.hasShortNames ? "true" : "false") + ",\n";
    o += "  \"checksumParameter\": " + std::string(config.hasChecksum ? "true" : "false") + ",\n";
    o += "  \"fits\": " + std::string(fits ? "true" : "false") + ",\n";
    o += "  \"check\": " + JsonList(check) + ",\n";
    // The model's messages come first, then the damage findings, matching the order of the text
    // output.
    std::vector<std::string> messages = config.Messages();
    messages.insert(messages.end(), damage.begin(), damage.end());
    o += "  \"damaged\": " + std::string(damaged ? "true" : "false") + ",\n";
    o += "  \"messages\": " + JsonList(messages) + "\n}\n";
    std::fwrite(o.data(), 1, o.size(), stdout);
    // The exit status follows the same rule as the text output: 0 only when the image fits and the
    // file is undamaged.
    return fits && !damaged ? kExitOk : kExitFailed;
  }

  std::string o;
  o += "Конфигурация: \"" + config.Name() + "\", модуль " + IntToHex(config.moduleNumber, 4) +
       " \"" + m.Name() + "\"\n";
  o += "Задачи: шаблона " + std::to_string(config.templateCount) + ", пользователя " +
       std::to_string(config.UserTaskCount()) + "\n";
  for (auto& msg : config.Messages()) o += "  ! " + msg + "\n";
  for (auto& msg : damage) o += "  ! " + msg + "\n";
  // Appends a title with its parameter, the byte count and the module area size, followed by an
  // indented hex dump.
  auto table = [&](const char* title, const char* param, const std::string& data, uint16_t area) {
    o += std::string("\n") + title + " (" + param + "): " + std::to_string(data.size()) +
         " байт, область " + std::to_string(area) + " байт\n";
    o += HexLines(data, "  ");
  };
  table("Очередь задач", "F004", queue, m.AreaSize(0));
  o += "\nНачала групп:";
  // Group g+1 is labelled with groupParams[g]; for example g=0 prints "1 (F009)=" and the first
  // start.
  for (int g = 0; g < 5; ++g)
    o += std::string(" ") + std::to_string(g + 1) + " (" + groupParams[g] +
         ")=" + std::to_string(config.groupStarts[static_cast<size_t>(g)]);
  o += "\n";
  table("Таблица параметров задач", "F00A", params, m.AreaSize(1));
  table("Таблица описателей гибких параметров", "F00B", flex, m.AreaSize(2));
  o += "\nОбласти памяти параметров:\n";
  for (int a = 0; a < 4; ++a) {
    // The name is padded to 12 columns counted in Windows-1251 bytes, so each Cyrillic letter
    // counts as one byte instead of its two UTF-8 bytes. A 5-letter name gets 7 spaces; std::min
    // keeps a name of 12 or more letters from producing a negative count.
    std::string areaName = mod::kAreaNames[a];
    areaName += std::string(12 - std::min<size_t>(12, Utf8ToCp1251(areaName).size()), ' ');
    o += "  " + areaName + "размещено " +
         std::to_string(config.usedAreaBytes[static_cast<size_t>(a)]) + " байт из " +
         std::to_string(m.AreaValue(0, a)) + ", начало 0x" + IntToHex(m.AreaValue(1, a), 1) + "\n";
  }
  // Percentages are shown only when Occupancy succeeded; otherwise a line says the module
  // description gives no area sizes.
  if (haveOccupancy)
    o += "\nЗаполнение: очередь " + std::to_string(pct[0]) + "%, параметры " +
         std::to_string(pct[1]) + "%, описатели " + std::to_string(pct[2]) + "%\n";
  else
    o += "\nЗаполнение: размеры областей в описании модуля не заданы\n";
  // The note appears when the configuration has no F028 parameter; the computed value is shown
  // either way.
  o += "Идентификатор очереди (F028): " + config.ChecksumText() +
       (config.hasChecksum ? "" : " (параметра в конфигурации нет)") + "\n";
  o += "Короткие имена (F029): " + std::string(config.hasShortNames ? "есть" : "нет") + "\n";
  // Check lines are listed only on failure; success prints a single line.
  if (fits) {
    o += "Проверка: очередь помещается в модуль\n";
  } else {
    o += "Проверка:\n";
    for (auto& line : check) o += "  " + line + "\n";
  }
  if (damaged) o += "Файл повреждён: образ показан по его целой части\n";
  std::fwrite(o.data(), 1, o.size(), stdout);
  return fits && !damaged ? kExitOk : kExitFailed;
}

// Registers the command under the name "image", with its usage line, description and handler.
CliCommand imageCommand("image", "image FILE.tsk [--lib PATH] [--json]",
                        "show the controller memory image of a configuration", RunImage);

}  // namespace
}  // namespace ctl::cli
