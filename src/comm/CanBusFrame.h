// CAN-BUS adapter blocks and 13-byte frames as pure functions over bytes: the adapter
// initialisation blocks and their answers, the check of a short CAN-BUS answer, and the
// splitting and reassembly of CAN-BUS long messages. Shared by the CAN-BUS adapter
// transports and the IP transports that carry CAN-BUS frames.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ctl {

constexpr std::size_t kCanFrameSize = 13;
constexpr std::size_t kCanInitBlockSize = 36;
constexpr std::size_t kCanLongInitBlockSize = 38;
// Data bytes a CAN-BUS long frame carries, and the highest frame index of a message.
constexpr std::size_t kCanLongPiece = 4;
constexpr int kCanLongMaxIndex = 127;

// Adapter speed code of a bus rate in kbit/s; a rate not in the table takes 300 kbit/s.
std::uint8_t CanSpeedCode(int kbit);

// The adapter's initialisation block for short frames (36 bytes, summing to 0).
std::array<std::uint8_t, kCanInitBlockSize> MakeCanInitBlock(std::uint8_t ownCanNo, int filterMode,
                                                             int speedKbit);
// The block for long frames (38 bytes, summing to 0); speed is the link's rate as stored.
std::array<std::uint8_t, kCanLongInitBlockSize> MakeCanLongInitBlock(std::uint8_t ownCanNo,
                                                                     std::int32_t speed);

// The adapter's answer to the short initialisation: 0 with variant 0 (0x30, 0x0A, 0x0D) or
// variant 1 (0x40, 0x0A, 0x0D); 17 when fewer than 3 bytes came; 24 otherwise.
int CheckCanAdapterAnswer(std::span<const std::uint8_t> answer, int& variant);
// The answer to the long initialisation: 0x40, 0x0A first (24 otherwise; fewer than 3
// bytes: 17).
int CheckCanLongAdapterAnswer(std::span<const std::uint8_t> answer);

// Checks a 13-byte CAN-BUS answer against its 13-byte request, expecting `expected` data
// bytes (0: any length): 22 when the packet bits differ, 23 when it is not from the asked
// controller to us, 17 when it carries no data (the parameter is absent or not at this
// level), 61 when it carries another length than expected, 62 when the frame is not 13
// bytes or claims more data than it can hold; else 0 with the data.
int CheckCanAnswer(std::span<const std::uint8_t> answer, std::span<const std::uint8_t> request,
                   std::uint8_t ownCanNo, int expected, std::vector<std::uint8_t>& data);

// The 29-bit identifier of a long frame, most significant byte first.
std::uint32_t CanLongId(std::span<const std::uint8_t> frame);

// Splits a long request (N as 4 little-endian bytes, then the command and its data) into
// 13-byte frames for the target (the low 24 bits of N). Empty when the request is shorter
// than 4 bytes or needs more frames than an index can number.
std::vector<std::uint8_t> SplitCanLongRequest(std::span<const std::uint8_t> user,
                                              std::uint8_t ownCanNo, int packetNo);

// Reassembles a long answer from the 13-byte frames received so far (bytes: a whole number
// of frames; a trailing part is ignored). 1 while the message is incomplete; 8 for a frame
// addressed to another number, 23 for one from another controller, 7 for another packet
// number, 62 for a frame whose length byte is impossible; 49 when the controller flagged
// the command as unsupported; else 0 with the message bytes.
int AssembleCanLongAnswer(std::span<const std::uint8_t> frames, std::uint8_t ownCanNo,
                          std::uint32_t target, int packetNo, std::vector<std::uint8_t>& data);

}  // namespace ctl
