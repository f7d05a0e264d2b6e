// ctlsim: a virtual controller (or several on one line) answering on a
// pseudo-terminal (on Windows: a real COM port), TCP and UDP, with fault injection. See
// docs/ctlsim.md.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Text.h"
#include "sim/SimServer.h"
#include "sim/SimSetup.h"

#ifdef _WIN32
#include <windows.h>
#endif

using namespace ctl;
using namespace ctl::sim;

namespace {

// Set from a signal or console handler and read by server.Run, which returns once it is true.
std::atomic<bool> g_stop{false};
// Points at the running server only between the carriers being ready and Run returning, so a
// signal outside that window only sets g_stop.
SimServer* g_server = nullptr;

void OnSignal(int) {
  g_stop = true;
  // Wake makes the server notice g_stop without waiting for its next event.
  if (g_server) g_server->Wake();
}

#ifdef _WIN32
// Set at the very end of main, after the settings have been saved.
std::atomic<bool> g_done{false};

// Ctrl+C, Ctrl+Break and closing the console window end the simulator as SIGTERM does on
// Linux; for a closing window the system waits only a little, enough to save --save-prm.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  OnSignal(0);
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    // For a closing console, this waits up to 40 × 50 ms = 2 s for main to finish, because
    // returning lets the system end the process.
    for (int i = 0; i < 40 && !g_done.load(); ++i) Sleep(50);
  }
  return TRUE;
}
#endif

#ifdef _WIN32
// Appended to the usage text of options that apply only to the serial carrier.
#define CTL_SERIAL_ONLY "(COM port only)"
#else
#define CTL_SERIAL_ONLY "(pty only)"
#endif

const char* kUsage =
    "usage: ctlsim [options]\n"
    "Controller:\n"
    "  --type HEX            controller type code (default 06C9)\n"
    "  --nnum N[,N...]       network numbers of the controllers on the line (default 1)\n"
    "  --serial HEX --version HEX --features HEX --series HEX   identity (the version\n"
    "                        is stored little-endian in as many bytes as 0xF002 has)\n"
    "  --password HEX8       adjuster password held in 0xF025 (default none)\n"
    "  --service-code HEX8   code that grants access level 0x30\n"
    "  --mode run|stop       operating mode at start (default stop)\n"
    "  --switches-run        the device's switches keep it running\n"
    "  --stop-ms MS --run-ms MS   how long going to stop and to run take (300, 100)\n"
    "  --lock-reads          while a password is set, settings need level 2 to be read\n"
    "  --sync ok|fail|unsupported   how a time synchronisation ends (default ok)\n"
    "  --sync-result N       status a finished variant-2 synchronisation leaves (1)\n"
    "  --sync-ms MS          how long a synchronisation takes (3000)\n"
    "  --clock-skew SEC      the controller's clock is off by this until synchronised\n"
    "  --utc-offset H        the controller's clock runs on UTC + H (3)\n"
    "  --modem-status HEX    the modem status word (80)\n"
    "  --ipfilter A.B.C.D[,...]   addresses held in the IP filter\n"
    "  --library DIR         device library folder (default RE-D9 in the data folder)\n"
    "  --sprav FILE          reference file (default R31sprav.ini in the data folder)\n"
    "  --config FILE.tsk     configuration whose task queue the controller holds; its\n"
    "                        settings come from FILE.prm beside it\n"
    "  --prm FILE.prm        settings values to hold (instead of the one beside --config)\n"
    "  --save-prm FILE.prm   at exit, save the settings the first controller holds\n"
    "  --params FILE.ini     parameter list applied last\n"
    "Line:\n"
    "  --wire ft12|can|canlong   framing (default ft12)\n"
    "  --crc 0|1|2           FT1.2 checksum: 0 sum, 1 CRC and sum, 2 CRC (default 0)\n"
    "  --no-packet-numbers   answer without packet numbers in the control byte\n"
    "  --variable-answers    never answer in fixed frames\n"
    "  --adapter-variant 0|1 CAN-BUS adapter answer to initialisation " CTL_SERIAL_ONLY "\n"
    "  --modem hayes|gsm     a modem in front of the controllers " CTL_SERIAL_ONLY "\n"
    "  --pin PIN             GSM: the SIM asks for this PIN\n"
    "  --dial-result WORD    CONNECT (default), BUSY, NO ANSWER, NO DIAL TONE, NO CARRIER\n"
    "  --echo                the line echoes every byte " CTL_SERIAL_ONLY "\n"
    "Carriers:\n"
#ifdef _WIN32
    "  --com N               answer on the serial port COMN (a null-modem cable or a\n"
    "                        virtual port pair leads to the computer); the adapter, modem\n"
    "                        and echo options apply to it\n"
    "  --baud RATE           its bit rate (default 9600)\n"
    "  --pty                 not available on Windows (use --com)\n"
#else
    "  --pty                 a pseudo-terminal\n"
    "  --com N               publish the pseudo-terminal as COMN (implies --pty)\n"
#endif
    "  --tcp HOST:PORT       TCP server (port 0: a free one)\n"
    "  --udp HOST:PORT       UDP server\n"
    "Other:\n"
    "  --faults PLAN         fault injection, e.g. drop=0.1,corrupt@3+5,seed=7\n"
    "  --log                 log requests, answers and faults\n"
    "  --write-log FILE      append every write and restart the controllers execute\n";

// Splits at the last colon, so ":5000" gives an empty host with port 5000. Text without a colon,
// or a port outside 0..65535, is refused.
bool SplitHostPort(const std::string& s, std::string& host, int& port) {
  size_t c = s.rfind(':');
  if (c == std::string::npos) return false;
  host = s.substr(0, c);
  int32_t p;
  if (!TryStrToInt(s.substr(c + 1), p) || p < 0 || p > 65535) return false;
  port = p;
  return true;
}

// The text is parsed by TryStrToInt with a "$" prefix and its int32 result is cast to uint32. When
// parsing fails, the option's else-if test is false, so the option falls through to the
// unknown-or-incomplete error.
bool Hex(const std::string& s, uint32_t& v) {
  int32_t x;
  if (!TryStrToInt("$" + s, x)) return false;
  v = uint32_t(x);
  return true;
}

bool Hex8(const std::string& s, std::array<uint8_t, 4>& out) {
  std::string bytes;
  // Exactly 8 characters must give exactly 4 bytes, which are stored in text order.
  if (s.size() != 8 || !ParseValueText(s, 4, bytes) || bytes.size() != 4) return false;
  for (int i = 0; i < 4; ++i) out[size_t(i)] = uint8_t(bytes[size_t(i)]);
  return true;
}

// Status 2 for a wrong command line, 1 when the carrier cannot be opened (port taken).
int Fail(const std::string& m, int status = 2) {
  std::cerr << "ctlsim: " << m << "\n";
  return status;
}

}  // namespace

// Parses the options, builds one controller per network number on a shared bus, opens the chosen
// carriers, prints their addresses and "ready", then serves until a signal. On exit it saves
// --save-prm from the first controller.
int main(int argc, char** argv) {
  SimControllerOptions copt;
  std::vector<uint32_t> nnums;
  SimSetup setup;
  setup.libraryDir = DefaultLibraryDir();
  setup.sprav = DefaultSprav();
  LineOptions line;
  bool pty = false, log = false;
  int com = 0;
  int baud = 9600;
  std::string tcp, udp, faults, password, writeLog, savePrm;
  std::string mode = "stop";
  std::array<uint8_t, 4> pw{};
  bool hasPw = false;

  std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Advances i only when a value follows. An option given last without its value therefore
    // reaches the final else and is reported.
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    std::string v;
    uint32_t x;
    if (a == "-h" || a == "--help") {
      std::cout << kUsage;
      return 0;
    } else if (a == "--type" && value(v) && Hex(v, x)) {
      copt.identity.type = uint16_t(x);
    } else if (a == "--serial" && value(v) && Hex(v, x)) {
      copt.identity.serial = uint16_t(x);
    } else if (a == "--version" && value(v) && Hex(v, x)) {
      copt.identity.version = x;
    } else if (a == "--features" && value(v) && Hex(v, x)) {
      copt.identity.features = x;
    } else if (a == "--series" && value(v) && Hex(v, x)) {
      copt.identity.series = uint16_t(x);
    } else if (a == "--nnum" && value(v)) {
      size_t p = 0;
      // Splits at commas. For "3,7": the first piece "3" moves p to 2, then "7" with no comma left
      // moves p to 4, past the size of 3, and the loop ends. Repeated --nnum options append;
      // duplicates are rejected when the controllers are added.
      while (p <= v.size()) {
        size_t e = v.find(',', p);
        int32_t n;
        if (!TryStrToInt(v.substr(p, e == std::string::npos ? std::string::npos : e - p), n) ||
            n < 0 || n > 255)
          return Fail("--nnum takes numbers 0..255");
        nnums.push_back(uint32_t(n));
        p = e == std::string::npos ? v.size() + 1 : e + 1;
      }
    } else if (a == "--password" && value(v)) {
      if (!Hex8(v, pw)) return Fail("--password takes 8 hexadecimal digits");
      hasPw = true;
    } else if (a == "--service-code" && value(v)) {
      if (!Hex8(v, copt.serviceCode)) return Fail("--service-code takes 8 hexadecimal digits");
    } else if (a == "--mode" && value(mode)) {
      if (mode != "run" && mode != "stop") return Fail("--mode is run or stop");
    } else if (a == "--switches-run") {
      copt.switchesHoldRun = true;
      // Forces run mode; a later --mode stop changes the starting mode but leaves switchesHoldRun
      // set.
      mode = "run";
    } else if ((a == "--stop-ms" || a == "--run-ms" || a == "--sync-ms") && value(v)) {
      int32_t ms;
      if (!TryStrToInt(v, ms) || ms < 0 || ms > 3600000) return Fail(a + " takes 0..3600000");
      (a == "--stop-ms" ? copt.stopDelayMs : a == "--run-ms" ? copt.runDelayMs : copt.syncMs) = ms;
    } else if (a == "--lock-reads") {
      copt.lockHidesSettings = true;
    } else if (a == "--sync" && value(v)) {
      if (!ParseSyncOutcome(v, copt.syncOutcome)) return Fail("--sync is ok, fail or unsupported");
    } else if (a == "--sync-result" && value(v)) {
      int32_t n;
      if (!TryStrToInt(v, n) || n < 0 || n > 255) return Fail("--sync-result takes 0..255");
      copt.syncResult = uint8_t(n);
    } else if (a == "--clock-skew" && value(v)) {
      int32_t sec;
      if (!TryStrToInt(v, sec)) return Fail("--clock-skew takes seconds");
      // Widened to int64 before multiplying, so any int32 seconds value fits in milliseconds
      // without overflow.
      copt.clockSkewMs = int64_t(sec) * 1000;
    } else if (a == "--utc-offset" && value(v)) {
      int32_t h;
      if (!TryStrToInt(v, h) || h < -12 || h > 14) return Fail("--utc-offset takes -12..14");
      copt.timeZoneHours = h;
    } else if (a == "--modem-status" && value(v) && Hex(v, x)) {
      setup.extras.modemStatus = x;
    } else if (a == "--ipfilter" && value(v)) {
      if (!ParseAddressList(v, setup.extras.ipFilter))
        return Fail("--ipfilter takes addresses a.b.c.d separated by commas");
      setup.extras.ipFilterGiven = true;
    } else if (a == "--prm" && value(setup.prmFile)) {
    } else if (a == "--save-prm" && value(savePrm)) {
    } else if (a == "--write-log" && value(writeLog)) {
    } else if (a == "--library" && value(setup.libraryDir)) {
    } else if (a == "--sprav" && value(setup.sprav)) {
    } else if (a == "--config" && value(setup.taskFile)) {
    } else if (a == "--params" && value(setup.paramList)) {
    } else if (a == "--wire" && value(v)) {
      if (v == "ft12")
        line.wire = WireKind::Ft12;
      else if (v == "can")
        line.wire = WireKind::Can;
      else if (v == "canlong")
        line.wire = WireKind::CanLong;
      else
        return Fail("--wire is ft12, can or canlong");
    } else if (a == "--crc" && value(v)) {
      if (v != "0" && v != "1" && v != "2") return Fail("--crc is 0, 1 or 2");
      // After the check above, v is one digit, 0..2.
      line.checksum = v[0] - '0';
    } else if (a == "--no-packet-numbers") {
      copt.numbersPackets = false;
    } else if (a == "--variable-answers") {
      line.fixedAnswers = false;
    } else if (a == "--adapter-variant" && value(v)) {
      // Any value other than "1" gives variant 0.
      line.adapterVariant = v == "1" ? 1 : 0;
    } else if (a == "--modem" && value(v)) {
      if (v == "hayes")
        line.modem.kind = ModemKind::Hayes;
      else if (v == "gsm")
        line.modem.kind = ModemKind::Gsm;
      else
        return Fail("--modem is hayes or gsm");
    } else if (a == "--pin" && value(line.modem.pin)) {
    } else if (a == "--dial-result" && value(line.modem.dialResult)) {
    } else if (a == "--echo") {
      line.echo = true;
    } else if (a == "--pty") {
      pty = true;
    } else if (a == "--com" && value(v)) {
      int32_t n;
      if (!TryStrToInt(v, n) || n < 1 || n > 256) return Fail("--com takes 1..256");
      com = n;
      // --com sets pty as well, so on Windows a --com passes the pty-without-com check below, and
      // on Linux it opens the pseudo-terminal it publishes.
      pty = true;
#ifdef _WIN32
    } else if (a == "--baud" && value(v)) {
      int32_t r;
      if (!TryStrToInt(v, r) || r < 300 || r > 921600) return Fail("--baud takes 300..921600");
      baud = r;
#endif
    } else if (a == "--tcp" && value(tcp)) {
    } else if (a == "--udp" && value(udp)) {
    } else if (a == "--faults" && value(faults)) {
    } else if (a == "--log") {
      log = true;
    } else {
      std::cerr << kUsage;
      return Fail("unknown or incomplete option: " + a);
    }
  }
#ifdef _WIN32
  if (pty && !com)
    return Fail("--pty: a pseudo-terminal is not available on Windows; give --com N to answer "
                "on the serial port COMN");
#endif
  // At least one carrier is required.
  if (!pty && tcp.empty() && udp.empty())
    return Fail("no carrier: give --pty, --com, --tcp or --udp");
  if (nnums.empty()) nnums.push_back(1);
  // The controller type comes from the task file's module only when that yields nonzero and no
  // "--type" appears anywhere in the arguments.
  if (!setup.taskFile.empty()) {
    uint16_t t = TaskFileModule(setup.taskFile);
    bool typeGiven = false;
    for (const auto& a : args) typeGiven |= a == "--type";
    if (t && !typeGiven) copt.identity.type = t;
  }

  SimBus bus;
  if (log) {
    bus.logger = [](const std::string& l) {
      std::cout << FormatTimeMs(RealClock().WallMs()) << " " << l << "\n" << std::flush;
    };
  }
  std::string error;
  if (!faults.empty() && !bus.Faults().Parse(faults, &error)) return Fail("--faults: " + error);
  SimWriteLogFile writes;
  if (!writeLog.empty() && !writes.Open(writeLog, &error)) return Fail("--write-log: " + error);
  // Each controller gets its own copy of the shared options with its own network number and
  // starting mode.
  for (uint32_t n : nnums) {
    if (bus.Find(n)) return Fail("network number " + std::to_string(n) + " given twice");
    SimControllerOptions o = copt;
    o.nnum = n;
    o.initialMode = mode == "run" ? 0 : 0x81;
    SimController& c = bus.Add(o);
    // Setup problems are printed as warnings and do not stop the simulator.
    for (const auto& f : SetupController(c, setup)) std::cerr << "ctlsim: warning: " << f << "\n";
    // The password is held as the four raw bytes parsed from --password.
    if (hasPw) c.Params().Set(kParPassword, std::string(reinterpret_cast<char*>(pw.data()), 4));
    // The callback captures writes by reference; writes lives until main returns, after the server
    // has stopped.
    if (writes.IsOpen()) c.onWrite = [&writes](const SimWriteRecord& r) { writes.Append(r); };
  }

  SimServer server(bus);
  LineOptions serial = line;
  // On the serial carrier the CAN adapter is on for both CAN wires. The TCP and UDP carriers drop
  // the modem and the echo, which are serial-only options.
  serial.adapter = line.wire != WireKind::Ft12;
  LineOptions ip = line;
  ip.modem = ModemOptions{};
  ip.echo = false;
#ifdef _WIN32
  // Carrier failures exit with status 1, distinct from the status 2 for command-line errors.
  if (com && !server.OpenComPort(com, baud, serial, &error)) return Fail(error, 1);
#else
  if (pty) {
    if (!server.OpenPty(serial, &error)) return Fail(error, 1);
    if (com && !server.LinkCom(com, &error)) return Fail(error, 1);
  }
#endif
  std::string host;
  int port;
  if (!tcp.empty()) {
    if (!SplitHostPort(tcp, host, port)) return Fail("--tcp takes HOST:PORT");
    if (!server.ListenTcp(host, port, ip, &error)) return Fail(error, 1);
    // With port 0 the port actually bound is printed, and an empty host is shown as 127.0.0.1.
    std::cout << "tcp " << (host.empty() ? "127.0.0.1" : host) << ":" << server.TcpPort() << "\n";
  }
  if (!udp.empty()) {
    if (!SplitHostPort(udp, host, port)) return Fail("--udp takes HOST:PORT");
    if (!server.ListenUdp(host, port, ip, &error)) return Fail(error, 1);
    std::cout << "udp " << (host.empty() ? "127.0.0.1" : host) << ":" << server.UdpPort() << "\n";
  }
#ifdef _WIN32
  if (com) std::cout << "com COM" << com << " \\\\.\\COM" << com << " " << baud << "\n";
#else
  if (pty) std::cout << "pty " << server.PtyPath() << "\n";
  if (com) std::cout << "com COM" << com << " " << server.ComLink() << "\n";
#endif
  std::cout << "controller " << IntToHex(copt.identity.type, 4) << " at";
  for (uint32_t n : nnums) std::cout << " " << n;
  const char* wire = line.wire == WireKind::Ft12  ? "FT1.2"
                     : line.wire == WireKind::Can ? "CAN-BUS"
                                                  : "CAN-BUS long";
  std::cout << ", " << wire;
  if (line.wire == WireKind::Ft12) {
    // The engine's name for the same variant, so that the user knows what to ask for.
    static const char* const kProtocol[] = {"ft12", "ft12crcplus", "ft12crc"};
    // checksum is 0..2 here, so the modulo only keeps the index inside the three names.
    std::cout << " checksum " << line.checksum << (copt.numbersPackets ? " with" : " without")
              << " packet numbers (ctlconf-cli --protocol " << kProtocol[line.checksum % 3]
              << ")";
  }
  // "ready" is printed only after every carrier is open and the lines above are written.
  std::cout << "\nready\n" << std::flush;

  // Set before the handlers are installed, so that a signal arriving during Run can wake the
  // server.
  g_server = &server;
#ifdef _WIN32
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#else
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // With SIGPIPE ignored, a write to a closed socket fails with an error instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);
#endif
  server.Run(g_stop);
  // Cleared before Close, so a late signal does not wake a closed server.
  g_server = nullptr;
  server.Close();
  // Only the first controller's settings are saved, and the step is skipped when the bus holds
  // none.
  if (!savePrm.empty() && !bus.Controllers().empty()) {
    // What was written to the controller survives it: --prm takes the file back.
    if (!SavePrm(*bus.Controllers().front(), savePrm, &error))
      std::cerr << "ctlsim: --save-prm: " << error << "\n";
  }
  std::cout << "stopped\n" << std::flush;
#ifdef _WIN32
  // Lets a waiting console-close handler return before its two seconds are up.
  g_done = true;
#endif
  return 0;
}
