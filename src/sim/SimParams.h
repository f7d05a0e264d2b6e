// The parameter store of a simulated controller: every parameter has a number, an element
// size and count, its bytes, and the access levels needed to read and to write it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ctl::sim {

// Access levels of the simulated controller.
enum SimLevel : uint8_t {
  kLevelPublic = 1,    // after power-up and after a restart
  kLevelAdjuster = 2,  // granted without a password while none is set, else with it
  kLevelService = 3,   // granted for level 0x30 with the service code: reads everything
  kLevelNever = 0xFF   // write level of read-only parameters
};

struct SimParam {
  uint16_t number = 0;
  uint16_t elemSize = 1;  // bytes per element
  uint16_t count = 0;     // element count; 0 = a single value
  std::string bytes;      // elemSize * max(count, 1) bytes
  uint8_t readLevel = kLevelPublic;
  uint8_t writeLevel = kLevelAdjuster;
  uint8_t typeCode = 0;  // value type as the device library describes it (0 unknown)

  uint16_t Elements() const { return count ? count : 1; }
  size_t Size() const { return size_t(elemSize) * Elements(); }
};

class ParamStore {
 public:
  // Adds or redefines a parameter; its bytes are resized to the new size (new bytes are
  // `fill`), keeping what fits.
  SimParam& Define(uint16_t number, uint16_t elemSize, uint16_t count, uint8_t fill = 0);
  SimParam* Find(uint16_t number);
  const SimParam* Find(uint16_t number) const;
  bool Has(uint16_t number) const { return Find(number) != nullptr; }
  void Remove(uint16_t number) { params_.erase(number); }
  size_t Count() const { return params_.size(); }
  const std::map<uint16_t, SimParam>& All() const { return params_; }

  // Sets a defined parameter's bytes from the start (a shorter value leaves the rest);
  // false when it is not defined or the value is too long.
  bool Set(uint16_t number, std::string_view bytes);
  std::string Get(uint16_t number) const;  // empty when not defined
  // Little-endian integer helpers on the first bytes of a parameter.
  bool SetUInt(uint16_t number, uint32_t value);
  uint32_t GetUInt(uint16_t number, uint32_t def = 0) const;

  // Reads a parameter list (see docs/ctlsim.md, "Parameter list"): section [Params], one
  // key per parameter number in hexadecimal, value "size[xcount];value;read level;write
  // level". Returns the findings (lines that could not be used).
  std::vector<std::string> LoadList(const std::vector<std::pair<std::string, std::string>>& rows);

 private:
  std::map<uint16_t, SimParam> params_;
};

// Parses a value text of a parameter list: hexadecimal bytes ("01 02 0A", "01020A"),
// "t:" + a text (stored in Windows-1251), "u:" + a decimal number stored little-endian in
// `size` bytes. False when the text does not parse.
bool ParseValueText(std::string_view text, size_t size, std::string& bytes);

// Parses "S", "SxC" or "S*C" (element size and count). False when it does not parse.
bool ParseSizeText(std::string_view text, uint16_t& elemSize, uint16_t& count);

}  // namespace ctl::sim
