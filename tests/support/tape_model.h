#pragma once

// A byte-at-a-time model of the tape format, plain enough to be read against the format itself,
// and random tape images that give it (and the scanner) work to do.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace vespalun::testing {

struct ModelBlock {
  std::uint8_t type = 0;
  std::string payload;  // its full length; what the tape lacked reads 0x00
  std::uint8_t trailer = 0;
  bool operator==(const ModelBlock&) const = default;
};

// The scan's state table, a byte at a time; 0: the marker is complete.
inline int model_state(int state, std::uint8_t b) {
  switch (state) {
    case 1: return b == 0xFF ? 2 : 1;
    case 2: return b == 0xFF ? 3 : 1;
    case 3: return b == 0xFF ? 4 : 1;
    case 4: return b == 0xFF ? 4 : b == 0x01 ? 5 : 1;
    default: return b == 0x3C ? 0 : 1;
  }
}

// Every block of the tape, in file order.
inline std::vector<ModelBlock> reference_blocks(std::string_view tape) {
  std::size_t position = 0;
  // A read of n bytes: what is there, then 0x00 for what is not.
  const auto read = [&](std::size_t n) {
    const std::size_t got = std::min(n, tape.size() - position);
    std::string bytes(tape.substr(position, got));
    bytes.resize(n, '\0');
    position += got;
    return bytes;
  };
  std::vector<ModelBlock> blocks;
  for (;;) {
    int state = 1;
    while (state != 0) {
      if (position == tape.size()) return blocks;  // a scan read found no byte
      const auto b = static_cast<std::uint8_t>(tape[position++]);
      state = model_state(state, b);
    }
    const std::string header = read(2);
    const auto length_byte = static_cast<std::uint8_t>(header[1]);
    ModelBlock block;
    block.type = static_cast<std::uint8_t>(header[0]);
    block.payload = read(length_byte == 0 ? 256 : length_byte);
    block.trailer = static_cast<std::uint8_t>(read(1)[0]);
    blocks.push_back(std::move(block));
  }
}

// What the disk image of a tape holds: the payloads of its data blocks, back to back.
inline std::string reference_image(std::string_view tape) {
  std::string image;
  for (const ModelBlock& block : reference_blocks(tape)) {
    if (block.type == 1) image += block.payload;
  }
  return image;
}

// Which read of the scanner meets each byte of a tape: the scan read of a state (1 to 5), or
// the reading of the header, the payload or the trailer byte.
enum class ModelStep { scan1, scan2, scan3, scan4, scan5, header, payload, trailer };

// The scanner's reads, one byte at a time, up to the first end of the tape image.
struct ModelTrace {
  std::vector<ModelStep> byte_steps;  // the read that takes each byte of the tape
  std::vector<ModelStep> end_steps;   // the reads that find no byte left, in turn
  // For each block: the bytes taken and the reads that found no byte, once it is complete.
  std::vector<std::pair<std::size_t, std::size_t>> complete_after;
};

inline ModelTrace reference_trace(std::string_view tape) {
  ModelTrace trace;
  trace.byte_steps.reserve(tape.size());
  std::size_t position = 0;
  const auto read = [&](std::size_t n, ModelStep step) {
    for (; n > 0 && position < tape.size(); --n, ++position) trace.byte_steps.push_back(step);
    if (n > 0) trace.end_steps.push_back(step);
  };
  for (;;) {
    int state = 1;
    while (state != 0) {
      const auto step = static_cast<ModelStep>(state - 1);
      if (position == tape.size()) {
        trace.end_steps.push_back(step);
        return trace;
      }
      trace.byte_steps.push_back(step);
      const auto b = static_cast<std::uint8_t>(tape[position++]);
      state = model_state(state, b);
    }
    const std::size_t header_at = position;
    read(2, ModelStep::header);
    const auto length_byte =
        header_at + 1 < tape.size() ? static_cast<std::uint8_t>(tape[header_at + 1]) : 0;
    read(length_byte == 0 ? 256 : length_byte, ModelStep::payload);
    read(1, ModelStep::trailer);
    trace.complete_after.emplace_back(position, trace.end_steps.size());
  }
}

// About size bytes of whole blocks, near-misses (short lead-ins, broken markers, a 0xFF trailer
// before a lead-in) and filler rich in 0xFF, 0x01 and 0x3C; the end may cut a block short.
inline std::string random_tape(std::uint32_t seed, std::size_t size) {
  std::mt19937 random(seed);
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const auto some_byte = [&]() -> char {
    constexpr std::uint8_t kTricky[] = {0xFF, 0xFF, 0xFF, 0x01, 0x3C, 0x00};
    return static_cast<char>(pick(2) == 0 ? kTricky[pick(6)] : pick(256));
  };
  std::string tape;
  while (tape.size() < size) {
    switch (pick(4)) {
      case 0:  // filler
        for (int i = pick(40); i > 0; --i) tape += some_byte();
        break;
      case 1: {  // a lead-in of 1 to 6 bytes, sometimes the marker's first byte
        tape.append(static_cast<std::size_t>(1 + pick(6)), '\xFF');
        if (pick(2) == 0) tape += '\x01';
        if (pick(2) == 0) tape += some_byte();
        break;
      }
      default: {  // a whole block
        constexpr std::uint8_t kTypes[] = {1, 1, 1, 0, 2, 255};
        const int length = pick(4) == 0 ? 256 : 1 + pick(256);
        tape.append(static_cast<std::size_t>(3 + pick(4)), '\xFF');
        tape += "\x01\x3C";
        tape += static_cast<char>(kTypes[pick(6)]);
        tape += static_cast<char>(length == 256 ? 0 : length);
        for (int i = 0; i < length; ++i) tape += some_byte();
        tape += pick(4) == 0 ? '\xFF' : some_byte();
        break;
      }
    }
  }
  tape.resize(size);
  return tape;
}

}  // namespace vespalun::testing
