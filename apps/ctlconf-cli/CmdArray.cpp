// ctlconf-cli array read: elements of an indexed parameter, in chunks.
#include <cstdio>
#include <string>

#include "CliCommands.h"
#include "LinkOptions.h"
#include "platform/Text.h"

namespace ctl::cli {
namespace {

const char* const kUsage = "array read N P I [--count C] [--size S] [--chunk K] [--level A]";

int Usage(const std::string& error) {
  std::fprintf(stderr, "ctlconf-cli array: %s\nusage: ctlconf-cli %s %s\n", error.c_str(), kUsage,
               kLinkUsage);
  return kExitUsage;
}

int RunArray(const Args& args) {
  LinkOptions o;
  ExtraOptions extra;
  std::string error;
  if (!ParseLinkOptions(args, {"--count", "--size", "--chunk", "--level"}, o, extra, error))
    return Usage(error);
  const auto& pos = o.positional;
  if (pos.size() != 4 || pos[0] != "read") return Usage("array read N P I");
  int n = 0, index = 0, count = 1, size = 1, chunk = 0;
  std::uint16_t p = 0;
  if (!ParseInt(pos[1], n) || n < 0 || n > 255) return Usage("N is a network number 0..255");
  if (!ParseParam(pos[2], p)) return Usage("P is a parameter number, hexadecimal");
  if (!ParseInt(pos[3], index) || index < 0 || index > 0xFFFF) return Usage("I is 0..65535");
  // The last element must stay within index 0xFFFF, so with I = 65530 the count can be at most 6.
  if (const std::string* v = extra.Get("--count"))
    if (!ParseInt(*v, count) || count < 1 || index + count > 0x10000) return Usage("bad --count");
  if (const std::string* v = extra.Get("--size"))
    if (!ParseInt(*v, size) || size < 1 || size > 240) return Usage("--size is 1..240");
  if (const std::string* v = extra.Get("--chunk"))
    if (!ParseInt(*v, chunk) || chunk < 0) return Usage("bad --chunk");
  // By default each chunk holds as many elements as fit in 240 bytes: size 4 gives 60, size 240
  // gives 1.
  if (chunk == 0) chunk = std::max(1, 240 / size);
  int level = 0;
  if (const std::string* v = extra.Get("--level"))
    if (!ParseInt(*v, level) || level < 0 || level > 0x30) return Usage("--level is 1, 2 or 48");

  ConsoleHost host(o.log);
  TFront front;
  int status = kExitOk;
  if (!OpenFront("array", o, host, front, status)) return status;
  std::string message;
  // The guard takes the password from the environment; a refused Request ends the command with its
  // code.
  AccessGuard access(front, n, EnvPassword());
  if (int r = access.Request(level, message); r != rcOk)
    return ReportFailure("array", o, r, message);
  std::vector<std::uint8_t> data;
  int got = 0;
  // Passes index + count as the end of the range. got tells how many elements actually arrived,
  // and only those are printed.
  int result = front.ReadArrayRange(n, p, index, index + count, size, chunk, data, got, message);
  if (result != rcOk) return ReportFailure("array", o, result, message);
  const std::string pHex = IntToHex(p, 4);
  // Password parameters are read (to check they answer) but their values never shown.
  const bool secret = IsSecretParam(p);
  // Element i is bytes i*size to (i+1)*size of data, so with size 2, element 3 is bytes 6 and 7.
  // The spaced form is used for text and the compact form for JSON.
  auto element = [&](int i, bool spaced) -> std::string {
    if (secret) return kHiddenValue;
    std::vector<std::uint8_t> e(data.begin() + i * size, data.begin() + (i + 1) * size);
    return spaced ? HexBytes(e) : HexString(e);
  };
  if (o.json) {
    std::printf(
        "{\"nnum\":%d,\"param\":\"%s\",\"first\":%d,\"size\":%d,\"count\":%d,"
        "\"elements\":[",
        n, pHex.c_str(), index, size, got);
    // The JSON count is the number of elements received, not the count asked for.
    for (int i = 0; i < got; ++i) std::printf("%s\"%s\"", i ? "," : "", element(i, false).c_str());
    std::printf("],\"code\":0}\n");
  } else {
    for (int i = 0; i < got; ++i)
      std::printf("%s[%d] = %s\n", pHex.c_str(), index + i, element(i, true).c_str());
  }
  return kExitOk;
}

CliCommand kArray("array", std::string(kUsage) + " LINK", "read elements of an indexed parameter",
                  RunArray);

}  // namespace
}  // namespace ctl::cli
