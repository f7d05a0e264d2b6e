// Options every exchange command of ctlconf-cli shares: the link (an INI section or
// options), the log switch and --json; a console host that prints the exchange log and
// turns Ctrl+C into the cancel flag; opening the front over the link.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CliCommands.h"
#include "comm/Front.h"
#include "comm/Link.h"
#include "ops/Access.h"
#include "platform/Host.h"

namespace ctl::cli {

struct LinkOptions {
  std::string linkFile, linkSection = "Link";
  int com = -1;
  std::string tcp, udp;  // HOST:PORT
  std::string type;      // a TLinkType identifier (lt485, ltIRlm15, ...)
  std::string protocol;  // a TExchangeProtocol identifier or ft12 / ft12crc / ft12crcplus / canbus
  int speed = -1, nnum = -1, timeout = -1, repeats = -1, channel = -1, rlmProv = 0x7FFFFFFF;
  bool log = false;
  bool json = false;
  std::vector<std::string> positional;
};

// Takes the shared options out of args; other options (given in `flags` with a value or in
// `switches` without) are kept in `extra` as name -> value. False with an error text on
// bad input.
struct ExtraOptions {
  std::vector<std::pair<std::string, std::string>> values;
  const std::string* Get(const std::string& name) const {
    for (auto& [k, v] : values)
      if (k == name) return &v;
    return nullptr;
  }
};
bool ParseLinkOptions(const Args& args, const std::vector<std::string>& valueOptions,
                      LinkOptions& options, ExtraOptions& extra, std::string& error);

// What a command answers when an exchange keeps failing (--on-error retry|skip|abort) and how
// many times it offers one failing item again (--retries N). None: the question is refused.
enum class OnError { None, Retry, Skip, Abort };
// Takes --on-error or --retries (with its value) at args[i], moving i past the value:
// 1 when it was one of them, 0 when not, -1 with an error text on a bad or missing value.
int TakeErrorOption(const Args& args, size_t& i, OnError& onError, int& retries,
                    std::string& error);

// The link the options describe; null with an error text when they describe none.
std::unique_ptr<TCustomLink> MakeLinkFromOptions(const LinkOptions& options, std::string& error);

// The console host: log lines to stderr when asked, Ctrl+C cancels.
class ConsoleHost : public Host {
 public:
  explicit ConsoleHost(bool log);
  ~ConsoleHost() override;
  void Log(std::string_view text, int kind) override;
  int LogLevel() const override { return log_ ? 3 : 0; }
  bool Cancelled() const override;

 private:
  bool log_;
};

// Opens the front over the options' link; on failure prints the message and returns the
// exit status through `status`.
bool OpenFront(const std::string& command, const LinkOptions& options, ConsoleHost& host,
               TFront& front, int& status);

// What the values of secret parameters (IsSecretParam) are shown as, in text and JSON.
inline constexpr const char* kHiddenValue = "********";

// Parsing helpers: decimal or 0x/$ hexadecimal; hexadecimal by default for parameters.
bool ParseInt(const std::string& text, int& value);
bool ParseParam(const std::string& text, std::uint16_t& value);
bool ParseHexBytes(const std::string& text, std::vector<std::uint8_t>& out);
std::string HexString(const std::vector<std::uint8_t>& bytes);  // "C506"

// Reports a failed exchange: the message on stderr (and a JSON object on stdout with
// --json); returns the exit status.
int ReportFailure(const std::string& command, const LinkOptions& options, int code,
                  const std::string& message);

// The adjuster password from $CTLCONF_PASSWORD (never from the command line, where other
// users could read it).
PasswordSource EnvPassword();

// The usage text of the link options.
extern const char* const kLinkUsage;

}  // namespace ctl::cli
