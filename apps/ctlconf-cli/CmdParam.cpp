// ctlconf-cli param read / param write: one controller parameter by number.
#ifndef _WIN32
#include <termios.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <string>

#include "CliCommands.h"
#include "LinkOptions.h"
#include "platform/Text.h"

namespace ctl::cli {
namespace {

const char* const kUsage =
    "param read N P [--len L] | param write N P HEX|-   (P hexadecimal, e.g. F000; - reads "
    "HEX from standard input, as F025 and F026 need) [--level A]";

// One line of standard input, not echoed when it is a terminal: the value of a secret
// parameter is typed or piped in, never given on the command line.
std::string ReadValueLine() {
#ifndef _WIN32
  // Echo is turned off only when standard input is a terminal whose settings could be read. Piped
  // input is taken as it is.
  termios saved{};
  const bool tty = ::isatty(0) && ::tcgetattr(0, &saved) == 0;
  if (tty) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(0, TCSANOW, &quiet);
  }
#endif
  std::string text;
  // Reading stops at end of input, at a newline, or at 4096 characters; anything after that is
  // left unread.
  for (int c; (c = std::getchar()) != EOF && c != '\n' && text.size() < 4096;)
    text += static_cast<char>(c);
#ifndef _WIN32
  // The saved terminal settings are restored. A newline goes to stderr because the Enter key was
  // not echoed.
  if (tty) {
    ::tcsetattr(0, TCSANOW, &saved);
    std::fputc('\n', stderr);
  }
#endif
  return text;
}

int Usage(const std::string& error) {
  std::fprintf(stderr, "ctlconf-cli param: %s\nusage: ctlconf-cli %s %s\n", error.c_str(), kUsage,
               kLinkUsage);
  return kExitUsage;
}

int RunParam(const Args& args) {
  LinkOptions o;
  ExtraOptions extra;
  std::string error;
  // --len and --level take values; everything else is left to the link parser.
  if (!ParseLinkOptions(args, {"--len", "--level"}, o, extra, error)) return Usage(error);
  const auto& pos = o.positional;
  if (pos.empty() || (pos[0] != "read" && pos[0] != "write")) return Usage("read or write?");
  const bool write = pos[0] == "write";
  // read N P takes three positionals; write N P HEX takes four.
  if (pos.size() != (write ? 4u : 3u)) return Usage("wrong number of arguments");
  int n = 0;
  std::uint16_t p = 0;
  if (!ParseInt(pos[1], n) || n < 0 || n > 255) return Usage("N is a network number 0..255");
  if (!ParseParam(pos[2], p)) return Usage("P is a parameter number, hexadecimal");
  int len = 0;
  // With no --len, 0 is passed to ReadParameter as the length.
  if (const std::string* l = extra.Get("--len"))
    if (!ParseInt(*l, len) || len < 0 || len > 256) return Usage("--len is 0..256");
  // Writing settings needs the adjuster's level 2 unless told otherwise.
  int level = write ? 2 : 0;
  // The accepted range is 0..0x30. Reads default to level 0 and writes to level 2.
  if (const std::string* l = extra.Get("--level"))
    if (!ParseInt(*l, level) || level < 0 || level > 0x30) return Usage("--level is 1, 2 or 48");
  std::vector<std::uint8_t> data;
  if (write) {
    std::string text = pos[3];
    if (text == "-") {
      text = ReadValueLine();
    } else if (IsSecretParam(p)) {
      return Usage("the value of " + IntToHex(p, 4) +
                   " is never taken from the command line; give - and HEX on standard input");
    }
    if (!ParseHexBytes(Trim(text), data)) return Usage("HEX is the value as hex bytes");
  }

  ConsoleHost host(o.log);
  TFront front;
  int status = kExitOk;
  if (!OpenFront("param", o, host, front, status)) return status;
  std::string message;
  // Access is requested at the chosen level before any read or write, with the password from the
  // environment.
  AccessGuard access(front, n, EnvPassword());
  if (int r = access.Request(level, message); r != rcOk)
    return ReportFailure("param", o, r, message);
  const bool secret = IsSecretParam(p);
  const std::string pHex = IntToHex(p, 4);
  if (write) {
    int result = front.WriteParameter(n, p, data, message);
    if (result != rcOk) return ReportFailure("param", o, result, message);
    if (o.json)
      std::printf("{\"nnum\":%d,\"param\":\"%s\",\"written\":%zu,\"code\":0}\n", n, pHex.c_str(),
                  data.size());
    else
      std::printf("%s: записано байт: %zu\n", pHex.c_str(), data.size());
    return kExitOk;
  }
  int result = front.ReadParameter(n, p, len, data, message);
  if (result != rcOk) return ReportFailure("param", o, result, message);
  // Password parameters are read (to check they answer) but never shown.
  const std::string hex = secret ? kHiddenValue : HexString(data);
  if (o.json)
    std::printf("{\"nnum\":%d,\"param\":\"%s\",\"length\":%zu,\"hex\":\"%s\",\"code\":0}\n", n,
                pHex.c_str(), data.size(), hex.c_str());
  else
    std::printf("%s = %s\n", pHex.c_str(), secret ? hex.c_str() : HexBytes(data).c_str());
  return kExitOk;
}

CliCommand kParam("param", std::string(kUsage) + " LINK",
                  "read or write one controller parameter", RunParam);

}  // namespace
}  // namespace ctl::cli
