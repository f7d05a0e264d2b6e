// ctlconf-cli ipfilter read|write LINK: the addresses allowed to reach the controller.
//   write --addresses A.B.C.D[,...]   turns the filter on with those addresses (at most 5);
//   write --off                       turns it off (every element 0.0.0.0).
#include <cstdio>

#include "DeviceCommand.h"
#include "library/Algoritms.h"
#include "model/TaskQueue.h"
#include "ops/IpFilter.h"
#include "ops/Sync.h"
#include "platform/Text.h"

namespace ctl::cli {
namespace {

const char* const kUsage =
    "ipfilter read | ipfilter write (--addresses A.B.C.D[,...] | --off) [--library DIR] "
    "[--sprav FILE]";

// Splits on every comma and trims each piece: "a, b,,c" gives "a", "b", "", "c". An empty string
// gives one empty piece.
std::vector<std::string> SplitComma(const std::string& s) {
  std::vector<std::string> out;
  size_t pos = 0;
  for (;;) {
    size_t c = s.find(',', pos);
    out.push_back(Trim(s.substr(pos, c == std::string::npos ? std::string::npos : c - pos)));
    if (c == std::string::npos) break;
    pos = c + 1;
  }
  return out;
}

bool IsIpAddress(const std::string& t) {
  int parts = 0;
  size_t pos = 0;
  for (;;) {
    size_t d = t.find('.', pos);
    std::string p = t.substr(pos, d == std::string::npos ? std::string::npos : d - pos);
    int32_t v = -1;
    if (p.empty() || p.size() > 3 || !TryStrToInt(p, v) || v < 0 || v > 255) return false;
    ++parts;
    if (d == std::string::npos) break;
    pos = d + 1;
  }
  return parts == 4;
}

int RunIpFilter(const Args& args) {
  DeviceSession s;
  s.command = "ipfilter";
  if (args.empty() || (args[0] != "read" && args[0] != "write"))
    return UsageError(s.command, kUsage, "read or write?");
  const bool write = args[0] == "write";
  bool off = false;
  Args rest;
  // --off is taken out here, so the device options parser never sees it.
  for (size_t i = 1; i < args.size(); ++i)
    if (args[i] == "--off")
      off = true;
    else
      rest.push_back(args[i]);
  int status = kExitOk;
  // Checked before the link opens, so that bad input never touches the controller.
  std::vector<std::string> addresses;
  // The scan stops one short of the end, so --addresses always has a value after it. If it is
  // given twice, the last one wins.
  for (size_t i = 0; i + 1 < rest.size(); ++i)
    if (rest[i] == "--addresses") addresses = SplitComma(rest[i + 1]);
  if (write) {
    // Exactly one of --off and --addresses: both given or neither given is refused. "--addresses
    // ''" yields one empty address, which then fails the address check.
    if (off == !addresses.empty())
      return UsageError(s.command, kUsage, "write takes --addresses or --off");
    if (addresses.size() > static_cast<size_t>(kIpFilterEdits))
      return UsageError(s.command, kUsage, "at most 5 addresses");
    for (const auto& a : addresses)
      if (!IsIpAddress(a) || !ValidIpText(a))
        return UsageError(s.command, kUsage, "not an address to allow: " + a);
  }
  // rest still holds --addresses and its value, so they are named among the options StartDevice
  // accepts.
  if (!StartDevice(s, rest, {"--addresses", "--library", "--sprav"}, kUsage, status)) return status;
  if (!s.options.positional.empty()) return UsageError(s.command, kUsage, "unexpected arguments");
  if (!LoadConfiguration(s, status)) return status;
  Task_CL& config = *s.state->Configuration();
  GroupVocabulary& vocab = s.state->Vocabulary();
  IpFilterFrame frame;
  PrepareIpFilter(frame, s.reference, s.type, vocab);
  // A type whose reference has no filter parameter cannot be read or written.
  if (!frame.parameter)
    return ReportFailure(s.command, s.options, -1,
                         "Тип " + IntToHex(s.type, 4) + " не имеет фильтра IP-адресов");
  const TAlgParam* p = ReferencedParam(config, frame.parameter);
  // When the configuration gives no size or count for the parameter, or gives zero, 4-byte
  // elements and kIpFilterEdits elements are assumed.
  const int size = p && p->size ? p->size : 4;
  const int count = p && p->count ? p->count : kIpFilterEdits;
  const std::string param = IntToHex(frame.parameter, 4);

  if (!write) {
    // An empty list counts as a failed read. Element 0 is read again only to get a result code and
    // message to report.
    std::vector<std::string> kept = ReadIpFilter(s.front, s.n, frame.parameter, size, count);
    if (kept.empty()) {
      std::string m;
      std::vector<uint8_t> d;
      int r = s.front.ReadArrayElement(s.n, frame.parameter, 0, size, d, m);
      return ReportFailure(s.command, s.options, r, m);
    }
    // The printed addresses come from this copy taken before storing.
    std::vector<std::string> shown = kept;
    StoreReadIpFilter(kept, frame.parameter, vocab, config);
    ShowIpFilter(frame, vocab);
    // The enabled state comes from the switch control after ShowIpFilter has filled the frame. A
    // frame with no switch reads as off.
    const bool on = frame.Switch() && frame.Switch()->checked;
    std::string json;
    for (const auto& a : shown) json += std::string(json.empty() ? "" : ",") + JsonString(a);
    if (s.options.json)
      std::printf("{\"nnum\":%d,\"type\":\"%s\",\"param\":\"%s\",\"enabled\":%s,\"addresses\":[%s]}\n",
                  s.n, IntToHex(s.type, 4).c_str(), param.c_str(), on ? "true" : "false", json.c_str());
    else {
      std::printf("Ограничение доступа: %s\n", on ? "включено" : "выключено");
      for (const auto& a : shown) std::printf("%s\n", a.c_str());
    }
    return kExitOk;
  }
  // The switch is on unless --off was given. The edits take the given addresses in order, and the
  // rest are cleared; with --off every edit is empty.
  frame.Switch()->checked = !off;
  for (int i = 0; i < kIpFilterEdits; ++i)
    if (Control* e = frame.Edit(i)) e->text = i < static_cast<int>(addresses.size()) ? addresses[i] : "";
  // The frame is stored into the vocabulary and configuration first. WriteIpFilter then sends it
  // with the password from the environment.
  StoreIpFilter(frame, vocab, &config);
  IpFilterWriteOutcome out =
      WriteIpFilter(s.front, *s.host, s.n, frame.parameter, vocab, EnvPassword());
  if (s.options.json)
    std::printf("{\"nnum\":%d,\"type\":\"%s\",\"param\":\"%s\",\"ok\":%s,\"written\":%d,\"code\":%d,\"text\":%s}\n",
                s.n, IntToHex(s.type, 4).c_str(), param.c_str(), out.ok ? "true" : "false",
                out.written, out.code, JsonString(out.text).c_str());
  else if (out.ok)
    std::printf("%s\n", out.text.c_str());
  else
    std::fprintf(stderr, "ctlconf-cli ipfilter: %s\n", out.text.c_str());
  return out.ok ? kExitOk : kExitFailed;
}

CliCommand kIpFilter("ipfilter", std::string(kUsage) + " LINK",
                     "read or write the IP filter (the addresses allowed to reach the controller)",
                     RunIpFilter);

}  // namespace
}  // namespace ctl::cli
