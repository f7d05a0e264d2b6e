// Checksums of the controller protocol: the FT1.2 8-bit sum, CRC-16/MCRF4XX (polynomial
// 0x1021 bit-reversed as 0x8408, initial 0xFFFF, reflected, no final xor) and the
// two's-complement check byte of the CAN-BUS adapter blocks. Shared by the engine, the
// transports and the simulator so that both ends compute them from the same code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace ctl {

constexpr std::uint16_t kCrcPoly = 0x8408;
constexpr std::uint16_t kCrcInit = 0xFFFF;

// 8-bit sum (modulo 256) of the bytes.
std::uint8_t Sum8(std::span<const std::uint8_t> bytes);

// Two's complement of Sum8: appending it makes the whole block sum to 0 modulo 256.
std::uint8_t CheckByte(std::span<const std::uint8_t> bytes);

// CRC-16/MCRF4XX, optionally continuing from a previous value.
std::uint16_t Crc16(std::span<const std::uint8_t> bytes, std::uint16_t crc = kCrcInit);

// True when the bytes end in their own CRC (low byte first): running the CRC over the
// data and the two CRC bytes then gives 0.
inline bool CrcResidueOk(std::span<const std::uint8_t> dataWithCrc) {
  return Crc16(dataWithCrc) == 0;
}

}  // namespace ctl

// The same helpers under ctl::comm, as first published.
namespace ctl::comm {
using ctl::CheckByte;
using ctl::Crc16;
using ctl::CrcResidueOk;
using ctl::kCrcInit;
using ctl::kCrcPoly;
using ctl::Sum8;
}  // namespace ctl::comm
