/*
 * Computes the 8-bit sum, its two's-complement check byte, and a bitwise CRC-16 that shifts right
 * and xors the polynomial whenever the dropped bit is 1.
 */
#include "comm/Checksums.h"

namespace ctl {

std::uint8_t Sum8(std::span<const std::uint8_t> bytes) {
  unsigned s = 0;
  for (std::uint8_t b : bytes) s += b;
  return static_cast<std::uint8_t>(s);
}

std::uint8_t CheckByte(std::span<const std::uint8_t> bytes) {
  // A sum of 0 gives 0x100, which truncates to 0.
  return static_cast<std::uint8_t>(0x100 - Sum8(bytes));
}

std::uint16_t Crc16(std::span<const std::uint8_t> bytes, std::uint16_t crc) {
  for (std::uint8_t b : bytes) {
    crc ^= b;
    for (int i = 0; i < 8; ++i)
      crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ kCrcPoly)
                      : static_cast<std::uint16_t>(crc >> 1);
  }
  return crc;
}

}  // namespace ctl
