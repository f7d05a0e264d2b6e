// A small scripted controller for the exchange tests: it reads FT1.2 requests written to a
// FakeLine and feeds answers back, from a parameter table. Tests change its behaviour
// through the public fields or replace `answer` altogether.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "comm/FakePort.h"
#include "comm/Ft12.h"

namespace ctl::test {

using Bytes = std::vector<std::uint8_t>;

// An answer frame as a controller sends it: a variable frame, or a fixed one when asked.
inline Bytes AnswerFrame(std::uint8_t control, std::uint8_t address, const Bytes& data,
                         int variant = kCsSum, bool fixed = false) {
  return BuildFt12Frame(control, address, data, !fixed, variant);
}

struct Request {
  std::uint8_t control = 0;
  std::uint8_t address = 0;
  Bytes user;
};

// The controller's side without a line: parameters and answers.
class ControllerModel {
 public:
  ControllerModel(std::uint8_t address, int variant) : address(address), variant(variant) {}

  std::uint8_t address;
  int variant;
  bool numbersPackets = true;  // answers C = packet number, else 0x00
  bool silent = false;
  int delayMs = 5;  // answer delay
  std::map<std::uint16_t, Bytes> params;
  std::map<std::uint16_t, std::pair<int, Bytes>> arrays;  // P -> element size, elements
  int maxElementsPerAnswer = 1000;
  std::uint8_t grantedLevel = 3;
  std::vector<Request> requests;
  // Replaces the default answer; return nullopt for no answer.
  std::function<std::optional<Bytes>(const Request&)> answer;

  std::optional<Bytes> DefaultAnswer(const Request& r) {
    if (r.address != address || r.user.empty()) return std::nullopt;
    const std::uint8_t c = numbersPackets ? static_cast<std::uint8_t>(r.control & 0x0F) : 0x00;
    auto p16 = [&](std::size_t at) {
      return static_cast<std::uint16_t>(r.user[at] | (r.user[at + 1] << 8));
    };
    switch (r.user[0]) {
      case 0x01: {
        auto it = params.find(p16(1));
        if (it == params.end()) return Bytes{kNak};
        return AnswerFrame(c, address, it->second, variant);
      }
      case 0x05:
        params[p16(1)] = Bytes(r.user.begin() + 3, r.user.end());
        return Bytes{kAck};
      case 0x16:
        return Bytes{kAck};
      case 0x15: {
        auto it = arrays.find(p16(1));
        if (it == arrays.end()) return Bytes{kNak};
        int size = it->second.first;
        int first = p16(3);
        int count = r.user.size() > 5 ? r.user[5] : 1;
        count = std::min(count, maxElementsPerAnswer);
        Bytes data;
        for (int i = first; i < first + count; ++i) {
          std::size_t at = static_cast<std::size_t>(i) * static_cast<std::size_t>(size);
          if (at + static_cast<std::size_t>(size) > it->second.second.size()) break;
          data.insert(data.end(), it->second.second.begin() + static_cast<std::ptrdiff_t>(at),
                      it->second.second.begin() + static_cast<std::ptrdiff_t>(at) + size);
        }
        return AnswerFrame(c, address, data, variant);
      }
      case 0x17:
        return AnswerFrame(c, address, Bytes{grantedLevel}, variant);
      case 0x04:
        return std::nullopt;
      default:
        return Bytes{kNak};
    }
  }

  // A complete request frame as a Request; false for what is not one.
  bool Parse(const Bytes& f, Request& r) const {
    if (f[0] == kStartFixed && f.size() >= 7) {
      r = {f[1], f[2], Bytes(f.begin() + 3, f.begin() + 7)};
      return true;
    }
    if (f[0] == kStartVariable && f.size() >= 6) {
      std::size_t l = f[1];
      std::size_t dataLen = l >= 2 ? l - 2 : 0;
      if (variant == kCsCrcSum) dataLen = l >= 4 ? l - 4 : 0;
      if (6 + dataLen > f.size()) return false;
      r = {f[4], f[5], Bytes(f.begin() + 6, f.begin() + 6 + static_cast<std::ptrdiff_t>(dataLen))};
      return true;
    }
    return false;
  }
  // The answer to a request (the replaced one when `answer` is set).
  std::optional<Bytes> AnswerTo(const Request& r) {
    requests.push_back(r);
    if (silent) return std::nullopt;
    return answer ? answer(r) : DefaultAnswer(r);
  }
};

class MiniController : public ControllerModel {
 public:
  MiniController(FakeLine& line, std::uint8_t address, int variant = kCsSum)
      : ControllerModel(address, variant), line_(line), rx_(variant) {
    line.onWrite = [this](FakeLine&, std::span<const std::uint8_t> bytes) { OnBytes(bytes); };
  }

 private:
  void OnBytes(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
      std::size_t used = rx_.Feed(bytes);
      bytes = bytes.subspan(used);
      if (!rx_.Complete()) break;
      Bytes f = rx_.Frame();
      rx_.Reset();
      Request r;
      if (!Parse(f, r)) continue;
      auto a = AnswerTo(r);
      if (a) line_.Feed(*a, delayMs);
    }
  }

  FakeLine& line_;
  Ft12Receiver rx_;
};

}  // namespace ctl::test
