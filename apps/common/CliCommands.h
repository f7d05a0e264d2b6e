// A small command registry for the command-line programs: each command lives in its own
// source file and registers itself with a static CliCommand object, so that commands can be
// added without touching main().
#pragma once

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/Text.h"

namespace ctl::cli {

// Exit statuses shared by the tools.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitPartial = 3;  // done, but with parts skipped on request (queue read)

using Args = std::vector<std::string>;
using CommandFn = std::function<int(const Args&)>;

struct CommandInfo {
  std::string usage;    // "info PATH [--kind zip|dir] [--json]"
  std::string summary;  // one line
  CommandFn run;
};

inline std::map<std::string, CommandInfo>& Registry() {
  static std::map<std::string, CommandInfo> r;
  return r;
}

struct CliCommand {
  CliCommand(const std::string& name, std::string usage, std::string summary, CommandFn fn) {
    Registry()[name] = {std::move(usage), std::move(summary), std::move(fn)};
  }
};

inline void PrintUsage(const char* program, std::FILE* to) {
  std::fprintf(to, "usage: %s COMMAND [ARGS...]\n\ncommands:\n", program);
  // Usage lines can be long (link options): the summary goes on a line of its own.
  for (auto& [name, info] : Registry())
    std::fprintf(to, "  %s\n      %s\n", info.usage.c_str(), info.summary.c_str());
}

// Dispatches argv[1] to its command; unknown commands and --help print the usage.
inline int RunMain(int argc, char** argv) {
  const char* program = argc > 0 ? argv[0] : "tool";
  if (const char* slash = std::strrchr(program, '/')) program = slash + 1;
  if (argc < 2) {
    PrintUsage(program, stderr);
    return kExitUsage;
  }
  std::string name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    PrintUsage(program, stdout);
    return kExitOk;
  }
  auto it = Registry().find(name);
  if (it == Registry().end()) {
    std::fprintf(stderr, "%s: unknown command '%s'\n", program, name.c_str());
    PrintUsage(program, stderr);
    return kExitUsage;
  }
  Args args(argv + 2, argv + argc);
  return it->second.run(args);
}

using ctl::JsonString;

}  // namespace ctl::cli
