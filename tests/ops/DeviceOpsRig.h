// A simulated controller of a sample type behind the real connection front, on a fake
// clock shared by both, with every frame the front sends recorded; a scripted host.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "../model/QueueTransferSim.h"
#include "comm/Front.h"
#include "comm/Link.h"
#include "ops/ConfigurationState.h"
#include "platform/Files.h"
#include "sim/SimController.h"
#include "sim/SimLine.h"
#include "sim/SimSetup.h"
#include "sim/SimWriteLog.h"

namespace ctl::opstest {

// Directory of the built samples with a trailing slash, so callers append a bare name such as
// RE-D9 or R31sprav.ini.
inline std::string BinDir() { return std::string(CTL_BIN_DIR) + "/"; }
// Tests that need the sample library and the reference file check this first and skip when either
// is absent.
inline bool HaveSamples() {
  return DirectoryExists(BinDir() + "RE-D9") && FileExists(BinDir() + "R31sprav.ini");
}

// Answers questions from a script (the last answer repeats); records what was asked.
class ScriptHost : public Host {
 public:
  // Scripted answers: the n-th question gets the n-th entry and every later one reuses the last,
  // so the list must hold at least one entry; with the default, each question is answered None.
  std::vector<Answer> answers{Answer::None};
  std::vector<std::string> asked, statuses, logs;
  FakeClock* clock = nullptr;  // with it: cancels from cancelAtMs on
  int64_t cancelAtMs = 0;
  int pumps = 0;
  Answer Ask(std::string_view text, QuestionKind, const std::vector<Answer>&) override {
    asked.emplace_back(text);
    // Example: answers {Yes, No} give Yes to the first question and No to the second, third and
    // every one after.
    Answer a = answers[std::min(asked.size() - 1, answers.size() - 1)];
    return a;
  }
  void Status(std::string_view text, StatusColor) override { statuses.emplace_back(text); }
  void Log(std::string_view text, int) override { logs.emplace_back(text); }
  int LogLevel() const override { return 3; }
  void Pump() override { ++pumps; }
  // Without a clock this never cancels; with one, cancellation starts once NowMs reaches
  // cancelAtMs and stays on from then.
  bool Cancelled() const override { return clock && clock->NowMs() >= cancelAtMs; }
};

// Records every frame the front writes.
class RecordingPort : public testing::SimBytePort {
 public:
  using SimBytePort::SimBytePort;
  // Each frame is copied into the rig's list before it goes on to the simulated line, so sent must
  // be set before the first write.
  int Write(std::span<const std::uint8_t> bytes) override {
    sent->emplace_back(bytes.begin(), bytes.end());
    return SimBytePort::Write(bytes);
  }
  std::vector<std::vector<uint8_t>>* sent = nullptr;
};

// Fields are built in declaration order, so the clock exists before the bus takes its address. The
// port factory and each port point back into this rig, so the rig must stay where it was built.
struct DeviceRig {
  FakeClock clock;
  sim::SimBus bus{&clock};
  std::unique_ptr<sim::SimLine> line;
  PortFactory ports;
  ScriptHost host;
  TFront front;
  std::vector<std::vector<uint8_t>> sent;
  sim::SimController* controller = nullptr;
  // Whatever SetupController returns after loading the sample library and reference file into the
  // controller.
  std::vector<std::string> findings;

  explicit DeviceRig(uint16_t type,
                     const std::function<void(sim::SimControllerOptions&)>& tweak = {},
                     const sim::SimExtras& extras = {},
                     std::array<uint8_t, 4> serviceCode = {0x52, 0x31, 0x34, 0x31}) {
    sim::SimControllerOptions o;
    o.nnum = 1;
    o.identity.type = type;
    // The tweak runs after number 1 and the type are set, so it can override either before the
    // controller joins the bus.
    if (tweak) tweak(o);
    controller = &bus.Add(o);
    sim::SimSetup s;
    s.libraryDir = BinDir() + "RE-D9";
    s.sprav = BinDir() + "R31sprav.ini";
    s.extras = extras;
    findings = sim::SetupController(*controller, s);
    // The line is made only after the controller is on the bus and set up; every stream below is
    // opened over it.
    line = std::make_unique<sim::SimLine>(bus, sim::LineOptions{}, "test", false);
    // Each stream the front opens is a new recording port on the same line and clock, and every
    // one writes into sent.
    ports.openStream = [this](const std::string&, int, int) {
      auto p = std::make_unique<RecordingPort>(*line, clock, false);
      p->sent = &sent;
      return std::unique_ptr<BytePort>(std::move(p));
    };
    FrontEnv env;
    env.ports = &ports;
    env.clock = &clock;
    env.host = &host;
    env.serviceCode = serviceCode;
    front.SetEnv(env);
    TTCPLink link;
    link.IP = "127.0.0.1";
    link.Port = 4001;
    link.Protocol = epFT12;
    link.Repeats = 2;
    link.Timeout = 1;
    link.NNum = 1;
    std::string m;
    // Records whether the front got a link; the message it fills is not kept.
    open = front.OpenLink(link, nullptr, nullptr, m);
  }
  bool open = false;
  // Frames whose user data starts with these bytes (after control and address).
  std::vector<std::vector<uint8_t>> FramesWith(const std::vector<uint8_t>& user) const {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& f : sent) {
      // Frames whose first byte is 0x68 carry user data from offset 6, all others from 3; an empty
      // frame gets 3 and is then skipped as too short.
      size_t start = f.size() > 0 && f[0] == 0x68 ? 6 : 3;
      // Example: two user bytes need at least 8 bytes in a 0x68 frame and 5 in any other.
      if (f.size() < start + user.size()) continue;
      if (std::equal(user.begin(), user.end(), f.begin() + static_cast<long>(start)))
        out.push_back(f);
    }
    return out;
  }
};

// A configuration of the type from the sample library, with its state.
struct SampleConfig {
  std::unique_ptr<ConfigurationState> state;
  ReferenceFile ref;
  // Each step needs the one before it: the reference file and library path, then the state, its
  // type list, the type and a new configuration of it. None of their results is checked here.
  explicit SampleConfig(uint16_t type) {
    ref = ReferenceFile::Load(BinDir() + "R31sprav.ini");
    LibraryFiles& lib = SharedLibrary();
    lib.OpenPath(BinDir() + "RE-D9");
    state = std::make_unique<ConfigurationState>(BinDir() + "R31sprav.ini", BinDir() + "RE-D9/",
                                                 NullHost(), lib);
    state->CreateConfigurationState();
    std::vector<std::string> choices;
    std::string m;
    state->ReadTypeList(choices, m);
    state->FindType(type, true);
    state->MakeNewConfiguration(type, false);
  }
  // Only valid once MakeNewConfiguration has produced a configuration.
  Task_CL& Config() { return *state->Configuration(); }
  GroupVocabulary& Vocab() { return state->Vocabulary(); }
};

}  // namespace ctl::opstest
