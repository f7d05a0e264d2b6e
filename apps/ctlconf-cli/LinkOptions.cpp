/*
 * Turns the shared command-line options into a link and an open front. ParseLinkOptions fills
 * LinkOptions and ExtraOptions. MakeLinkFromOptions builds a link from exactly one source, then
 * lays the explicit options over it. OpenFront checks the link file, builds the link, sets the
 * service code and opens the link, mapping each failure to an exit status. ConsoleHost shares a
 * process-wide cancel flag with the SIGINT handler it installs, so Ctrl+C is seen through
 * Cancelled().
 */
#include "LinkOptions.h"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <cstdio>

#include "comm/Ft12.h"
#include "ops/ServiceCode.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace ctl::cli {

const char* const kLinkUsage =
    "(--link FILE[:SECTION] | --com N | --tcp HOST:PORT | --udp HOST:PORT) [--type LINKTYPE] "
    "[--protocol P] [--speed B] [--nnum N] [--timeout S] [--repeats R] [--channel C] [--log] "
    "[--json]";

namespace {

// Attempts per request when --repeats is not given: the link default of the configurator,
// which never writes a controller with fewer than two.
constexpr int kDefaultRepeats = 2;

// Set only by OnSigint and cleared by each ConsoleHost constructor. It is volatile sig_atomic_t so
// the write from the signal handler is well-defined, which is why the handler does nothing else.
volatile std::sig_atomic_t g_cancel = 0;
void OnSigint(int) {
  g_cancel = 1;
}

// Splits at the last colon, so "plc.local:502" gives host "plc.local" and port 502. A leading
// colon (empty host) and a port outside 1..65535 fail. The port goes through ParseInt, so "0x1F6"
// is also 502.
bool SplitHostPort(const std::string& text, std::string& host, int& port) {
  auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  host = text.substr(0, colon);
  if (!ParseInt(text.substr(colon + 1), port) || port <= 0 || port > 65535) return false;
  return true;
}

// The five short names match in any case; any other text goes unchanged to ProtocolFromName.
bool ProtocolFromOption(const std::string& text, TExchangeProtocol& p) {
  std::string t = UpperUtf8(text);
  if (t == "FT12")
    p = epFT12;
  else if (t == "FT12CRC")
    p = epFT12CRC;
  else if (t == "FT12CRCPLUS")
    p = epFT12CRCplus;
  else if (t == "CANBUS")
    p = epCANbus;
  else if (t == "CANBUSLONG")
    p = epCANbuslong;
  else
    return ProtocolFromName(text, p);
  return true;
}

}  // namespace

// A leading 0x or 0X becomes "$" before TryStrToInt, so " 0x1A " is handed over as "$1A". On
// failure value is left untouched.
bool ParseInt(const std::string& text, int& value) {
  std::string t = Trim(text);
  if (t.size() > 2 && (t[0] == '0') && (t[1] == 'x' || t[1] == 'X')) t = "$" + t.substr(2);
  int32_t v = 0;
  if (!TryStrToInt(t, v)) return false;
  value = v;
  return true;
}

// Always hexadecimal: a 0x or $ prefix is dropped and "$" put back, so "41", "0x41" and "$41" all
// give 0x41. Only one to four digits pass, so "12345" fails before parsing.
bool ParseParam(const std::string& text, std::uint16_t& value) {
  std::string t = Trim(text);
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t = t.substr(2);
  if (!t.empty() && t[0] == '$') t = t.substr(1);
  if (t.empty() || t.size() > 4) return false;
  int32_t v = 0;
  if (!TryStrToInt("$" + t, v) || v < 0 || v > 0xFFFF) return false;
  value = static_cast<std::uint16_t>(v);
  return true;
}

// Spaces, colons, hyphens and commas are skipped, so "C5:06" gives {0xC5, 0x06}. Any other non-hex
// character, no digits or an odd count ("C50") fails. out is cleared first, so it stays empty on
// failure.
bool ParseHexBytes(const std::string& text, std::vector<std::uint8_t>& out) {
  out.clear();
  std::string digits;
  for (char c : text) {
    if (c == ' ' || c == ':' || c == '-' || c == ',') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    digits += c;
  }
  if (digits.empty() || digits.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < digits.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return true;
}

// Removes the spaces from HexBytes' text, giving "C506" for {0xC5, 0x06}.
std::string HexString(const std::vector<std::uint8_t>& bytes) {
  std::string s = HexBytes(bytes);
  std::string r;
  for (char c : s)
    if (c != ' ') r += c;
  return r;
}

// A single pass over the arguments. Options named in valueOptions take the next argument and are
// kept in extra in order; a repeat is kept twice and Get finds the first. Anything not starting
// with "--", single-dash options included, goes to positional. A repeated shared option overwrites
// the earlier one. On error, fields already filled stay filled.
bool ParseLinkOptions(const Args& args, const std::vector<std::string>& valueOptions,
                      LinkOptions& o, ExtraOptions& extra, std::string& error) {
  // Advances the caller's index past the value only on success.
  auto intOpt = [&](std::size_t& i, int& target) {
    if (i + 1 >= args.size() || !ParseInt(args[i + 1], target)) {
      error = args[i] + " needs a number";
      return false;
    }
    ++i;
    return true;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string& target) {
      if (i + 1 >= args.size()) {
        error = a + " needs a value";
        return false;
      }
      target = args[++i];
      return true;
    };
    if (a == "--json")
      o.json = true;
    else if (a == "--log")
      o.log = true;
    else if (a == "--link") {
      std::string v;
      if (!value(v)) return false;
      // The section is split off only when the colon has text before it and no '/' after it.
      // "links.ini:Modem" gives file links.ini and section Modem. "C:/cfg/links.ini" stays one
      // file name with the default section.
      auto colon = v.rfind(':');
      if (colon != std::string::npos && v.find('/', colon) == std::string::npos && colon > 0) {
        o.linkFile = v.substr(0, colon);
        o.linkSection = v.substr(colon + 1);
      } else {
        o.linkFile = v;
      }
    } else if (a == "--com") {
      if (!intOpt(i, o.com)) return false;
    } else if (a == "--tcp") {
      if (!value(o.tcp)) return false;
    } else if (a == "--udp") {
      if (!value(o.udp)) return false;
    } else if (a == "--type") {
      if (!value(o.type)) return false;
    } else if (a == "--protocol") {
      if (!value(o.protocol)) return false;
    } else if (a == "--speed") {
      if (!intOpt(i, o.speed)) return false;
    } else if (a == "--nnum") {
      if (!intOpt(i, o.nnum)) return false;
    } else if (a == "--timeout") {
      if (!intOpt(i, o.timeout)) return false;
    } else if (a == "--repeats") {
      if (!intOpt(i, o.repeats)) return false;
    } else if (a == "--channel") {
      if (!intOpt(i, o.channel)) return false;
    } else if (a == "--rlm-echo") {
      if (!intOpt(i, o.rlmProv)) return false;
    } else if (a.rfind("--", 0) == 0) {
      bool known = false;
      for (const auto& name : valueOptions)
        if (name == a) known = true;
      if (!known) {
        error = "unknown option " + a;
        return false;
      }
      std::string v;
      if (!value(v)) return false;
      extra.values.emplace_back(a, v);
    } else {
      o.positional.push_back(a);
    }
  }
  return true;
}

std::unique_ptr<TCustomLink> MakeLinkFromOptions(const LinkOptions& o, std::string& error) {
  std::unique_ptr<TCustomLink> link;
  // Each given source adds 1, so none or two (say --com 3 with --tcp) are refused before anything
  // is built.
  int sources = !o.linkFile.empty() + (o.com >= 0) + !o.tcp.empty() + !o.udp.empty();
  if (sources != 1) {
    error = "give exactly one of --link, --com, --tcp, --udp";
    return nullptr;
  }
  if (!o.linkFile.empty()) {
    TConfiguration conf;
    try {
      conf.Load(o.linkFile, o.linkSection);
    } catch (const std::exception& e) {
      error = e.what();
      return nullptr;
    }
    if (!conf.Link) {
      error = "no link in section [" + o.linkSection + "] of " + o.linkFile;
      return nullptr;
    }
    // Moved out of conf, so the link outlives the configuration at the end of this branch.
    link = std::move(conf.Link);
  } else if (o.com >= 0) {
    TLinkType type = lt232;
    if (!o.type.empty() && !LinkTypeFromName(o.type, type)) {
      error = "unknown link type " + o.type;
      return nullptr;
    }
    link = MakeLink(type);
    auto* rs = dynamic_cast<TRSLink*>(link.get());
    if (!rs) {
      error = "--com needs a serial link type";
      return nullptr;
    }
    rs->COM = o.com;
    // An explicit --speed wins. Otherwise CAN-BUS types keep the speed MakeLink set and other
    // serial types get 9600.
    rs->Speed =
        o.speed > 0 ? o.speed : (type == ltCANbus || type == ltCANbusLong ? rs->Speed : 9600);
    if (type != ltCANbus && type != ltCANbusLong) {
      rs->Protocol = epFT12;
      rs->StopBits = sb10;
    }
    // Port-link defaults, replaced below by any --timeout, --repeats or --nnum given.
    link->Timeout = 1;
    link->Repeats = kDefaultRepeats;
    link->NNum = 0;
    link->NNum_dopAdapt = -1;
  } else {
    const bool tcp = !o.tcp.empty();
    auto ip =
        tcp ? std::unique_ptr<TIPLink>(new TTCPLink()) : std::unique_ptr<TIPLink>(new TUDPLink());
    if (!SplitHostPort(tcp ? o.tcp : o.udp, ip->IP, ip->Port)) {
      error = std::string(tcp ? "--tcp" : "--udp") + " needs HOST:PORT";
      return nullptr;
    }
    ip->Protocol = epFT12;
    ip->Timeout = 1;
    ip->Repeats = kDefaultRepeats;
    ip->NNum_dopAdapt = -1;
    link = std::move(ip);
  }
  // From here explicit options override every source, the link file included. A field still at its
  // unset value (-1, or 0x7FFFFFFF for rlmProv) leaves the link's own setting.
  if (!o.protocol.empty()) {
    TExchangeProtocol p;
    if (!ProtocolFromOption(o.protocol, p)) {
      error = "unknown protocol " + o.protocol;
      return nullptr;
    }
    link->Protocol = p;
  }
  if (o.speed > 0)
    if (auto* rs = dynamic_cast<TRSLink*>(link.get())) rs->Speed = o.speed;
  if (o.nnum >= 0) link->NNum = o.nnum;
  if (o.timeout >= 0) link->Timeout = o.timeout;
  if (o.repeats >= 0) link->Repeats = o.repeats;
  // Applied only to a TRlm15Link and ignored for any other link; the channel is stored as one
  // byte.
  if (auto* rlm = dynamic_cast<TRlm15Link*>(link.get())) {
    if (o.channel >= 0) rlm->Channel = static_cast<std::uint8_t>(o.channel);
    if (o.rlmProv != 0x7FFFFFFF) rlm->RlmProv = o.rlmProv;
  }
  return link;
}

// Clears the cancel flag so a Ctrl+C from before this host does not cancel its run.
ConsoleHost::ConsoleHost(bool log) : log_(log) {
  g_cancel = 0;
  std::signal(SIGINT, OnSigint);
}

// Restores the default action, so Ctrl+C after the host is gone ends the program.
ConsoleHost::~ConsoleHost() {
  std::signal(SIGINT, SIG_DFL);
}

bool ConsoleHost::Cancelled() const {
  return g_cancel != 0;
}

void ConsoleHost::Log(std::string_view text, int kind) {
  // Secrets never get here: the engine keeps their exchanges out of the log.
  if (!log_) return;
  // %.*s with the size, since a string_view need not end in a null.
  std::fprintf(stderr, "[%d] %.*s\n", kind, static_cast<int>(text.size()), text.data());
}

bool OpenFront(const std::string& command, const LinkOptions& options, ConsoleHost& host,
               TFront& front, int& status) {
  std::string error;
  // A link file that is missing, not a file or far too large for an INI file is a failure
  // to name, not a link the file lacks (that would send the user looking for a section in a
  // file that is not there).
  const bool linkOnly = options.com < 0 && options.tcp.empty() && options.udp.empty();
  std::string bytes;
  // Only reads the file to see that it is readable within kMaxSettingsFileSize; the bytes go
  // unused. This failure exits with kExitFailed, while a bad option set below exits with
  // kExitUsage.
  if (!options.linkFile.empty() && linkOnly &&
      !ReadFileBytes(options.linkFile, bytes, &error, kMaxSettingsFileSize)) {
    std::fprintf(stderr, "ctlconf-cli %s: %s\n", command.c_str(), error.c_str());
    status = kExitFailed;
    return false;
  }
  auto link = MakeLinkFromOptions(options, error);
  if (!link) {
    std::fprintf(stderr, "ctlconf-cli %s: %s\n", command.c_str(), error.c_str());
    status = kExitUsage;
    return false;
  }
  FrontEnv env{nullptr, nullptr, &host, {}};
  // The service code of access level 0x30 is a setting of the program settings file
  // (kept protected there); $CTLCONF_SERVICE_CODE (8 hexadecimal digits) overrides it for
  // a console session. Never from the command line, never printed.
  if (const char* code = std::getenv("CTLCONF_SERVICE_CODE"); code && *code) {
    // A set but malformed variable is a usage error, not a fallback to the stored code.
    auto bytes = ParseServiceCode(code);
    if (!bytes) {
      std::fprintf(stderr, "ctlconf-cli %s: CTLCONF_SERVICE_CODE takes 8 hexadecimal digits\n",
                   command.c_str());
      status = kExitUsage;
      return false;
    }
    env.serviceCode = *bytes;
  } else {
    std::string warning;
    // When no code is stored, a warning from reading the settings is printed and the run goes on.
    if (auto stored = LoadServiceCode(DefaultProgramSettingsFile(), &warning))
      env.serviceCode = *stored;
    else if (!warning.empty())
      std::fprintf(stderr, "ctlconf-cli %s: %s\n", command.c_str(), warning.c_str());
  }
  front.SetEnv(env);
  std::string message;
  LogEvent log;
  // Set only with --log; it captures host by reference.
  if (options.log) log = [&host](const std::string& t, int k) { host.Log(t, k); };
  if (!front.OpenLink(*link, nullptr, log, message)) {
    status = ReportFailure(command, options, front.LastOpenCode(), message);
    return false;
  }
  return true;
}

int TakeErrorOption(const Args& args, size_t& i, OnError& onError, int& retries,
                    std::string& error) {
  const std::string& a = args[i];
  if (a != "--on-error" && a != "--retries") return 0;
  if (i + 1 >= args.size()) {
    error = a + " needs a value";
    return -1;
  }
  const std::string& v = args[++i];
  if (a == "--retries") {
    if (!ParseInt(v, retries) || retries < 0) {
      error = "--retries needs a number";
      return -1;
    }
    return 1;
  }
  if (v == "retry") onError = OnError::Retry;
  else if (v == "skip") onError = OnError::Skip;
  else if (v == "abort") onError = OnError::Abort;
  else {
    error = "--on-error takes retry, skip or abort";
    return -1;
  }
  return 1;
}

// stderr gets the trimmed message with "\r" turned into line breaks. The JSON on stdout keeps the
// "\r" inside the escaped string. The exit status is kExitFailed whatever the code.
int ReportFailure(const std::string& command, const LinkOptions& options, int code,
                  const std::string& message) {
  std::string m = Trim(message);
  // The core's texts break their lines with "\r": a line break on the console.
  std::string shown = m;
  for (char& c : shown)
    if (c == '\r') c = '\n';
  std::fprintf(stderr, "ctlconf-cli %s: %s\n", command.c_str(), shown.c_str());
  if (options.json) std::printf("{\"code\":%d,\"message\":%s}\n", code, JsonString(m).c_str());
  return kExitFailed;
}

PasswordSource EnvPassword() {
  // The returned function reads the variable each time it is called, not when made. Unset or empty
  // gives no password.
  return []() -> std::optional<std::string> {
    const char* env = std::getenv("CTLCONF_PASSWORD");
    if (!env || !*env) return std::nullopt;
    return std::string(env);
  };
}

}  // namespace ctl::cli
