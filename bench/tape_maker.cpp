#include "bench/tape_maker.h"

#include <algorithm>
#include <array>
#include <random>
#include <stdexcept>
#include <vector>

namespace vespalun::bench {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kFlushAt = 1 << 20;
constexpr std::uint8_t kLeadIn = 0xFF;
constexpr std::uint8_t kMarkerFirst = 0x01;
constexpr std::uint8_t kMarkerSecond = 0x3C;

// Look-alikes of a block's start that must not be taken for one.
const std::array<Bytes, 7> kBrokenStarts = {{
    {0xFF, 0xFF, 0x01, 0x3C, 0x01, 0x05},                          // two 0xFF only
    {0xFF, 0xFF, 0xFF, 0x01, 0xFF, 0xFF, 0xFF, 0x01, 0x3C, 0x01},  // 0xFF eaten by the marker
    {0xFF, 0xFF, 0xFF, 0x02, 0x3C, 0x01},                          // wrong first marker byte
    {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x3D, 0x01},              // wrong second marker byte
    {0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0x01, 0x3C, 0x01},              // broken, then too short
    {0xFF, 0xFF, 0xFF, 0x3C, 0x01},                                // marker bytes swapped
    {0xFF, 0xFF, 0xFF, 0x01, 0x01, 0x3C},                          // doubled first marker byte
}};

class Maker {
 public:
  Maker(std::uint64_t seed, std::FILE* tape, std::FILE* expected)
      : random_(seed), tape_file_(tape), expected_file_(expected) {}

  TapeCensus make(std::uint64_t size) {
    std::uint64_t left = size;
    while (left > 0) {
      Bytes garbage = make_garbage();
      std::size_t lead_in_length = 0;
      Bytes block = make_block(lead_in_length);
      const std::uint64_t whole = garbage.size() + block.size();
      if (whole <= left) {
        emit(garbage, block, lead_in_length, block.size());
        left -= whole;
        continue;
      }
      // The end of the file falls here: inside the garbage, or inside the block.
      if (left <= garbage.size()) {
        garbage.resize(left);
        emit(garbage, {}, 0, 0);
      } else {
        emit(garbage, block, lead_in_length, left - garbage.size());
      }
      left = 0;
    }
    flush();
    census_.tape_bytes = size;
    return census_;
  }

 private:
  std::uint64_t draw(std::uint64_t below) { return random_() % below; }
  std::uint8_t any_byte() { return static_cast<std::uint8_t>(random_()); }

  // Random bytes rich in lead-in and marker bytes.
  std::uint8_t noise_byte() {
    const std::uint64_t pick = draw(100);
    if (pick < 15) return kLeadIn;
    if (pick < 20) return kMarkerFirst;
    if (pick < 25) return kMarkerSecond;
    return any_byte();
  }

  Bytes make_garbage() {
    Bytes garbage;
    const std::uint64_t kind = draw(1000);
    if (kind < 250) {
      // none: the next lead-in follows the trailer byte at once
    } else if (kind < 800) {
      garbage.resize(draw(25));
      for (auto& byte : garbage) byte = noise_byte();
    } else if (kind < 900) {
      garbage.assign(1 + draw(64), 0x00);
    } else if (kind < 998) {
      const Bytes& broken = kBrokenStarts[draw(kBrokenStarts.size())];
      garbage.resize(draw(4));
      for (auto& byte : garbage) byte = noise_byte();
      garbage.insert(garbage.end(), broken.begin(), broken.end());
      ++census_.broken_lead_ins;
    } else {
      garbage.resize(1024 + draw(16 * 1024));  // long stretches between blocks
      for (auto& byte : garbage) byte = any_byte();
    }
    defuse(garbage);
    return garbage;
  }

  // Garbage never completes a block, and leaves the scanner looking for a first 0xFF.
  static void defuse(Bytes& garbage) {
    int state = 1;
    for (auto& byte : garbage) {
      switch (state) {
        case 1: state = byte == kLeadIn ? 2 : 1; break;
        case 2: state = byte == kLeadIn ? 3 : 1; break;
        case 3: state = byte == kLeadIn ? 4 : 1; break;
        case 4: state = byte == kLeadIn ? 4 : byte == kMarkerFirst ? 5 : 1; break;
        default:
          if (byte == kMarkerSecond) byte = kMarkerSecond + 1;
          state = 1;
          break;
      }
    }
    if (state != 1) garbage.push_back(0x00);
  }

  Bytes make_block(std::size_t& lead_in_length) {
    const std::uint64_t lead_in_kind = draw(100);
    lead_in_length = lead_in_kind < 70   ? 3 + draw(6)
                     : lead_in_kind < 95 ? 9 + draw(24)
                                         : 33 + draw(600);
    const std::uint64_t type_kind = draw(100);
    const auto type = static_cast<std::uint8_t>(type_kind < 85   ? 1
                                                : type_kind < 90 ? 0
                                                : type_kind < 93 ? 0xFF
                                                                 : 2 + draw(253));
    const std::size_t length = 1 + draw(256);

    Bytes block(lead_in_length, kLeadIn);
    block.push_back(kMarkerFirst);
    block.push_back(kMarkerSecond);
    block.push_back(type);
    block.push_back(static_cast<std::uint8_t>(length));  // 256 is written as 0
    const std::size_t payload_at = block.size();
    block.resize(payload_at + length);
    for (std::size_t i = 0; i < length; i += 8) {
      std::uint64_t word = random_();
      for (std::size_t j = i; j < std::min(length, i + 8); ++j, word >>= 8)
        block[payload_at + j] = static_cast<std::uint8_t>(word);
    }
    if (length >= 5 && draw(100) < 3) {  // a payload that looks like a block start
      const std::size_t at = payload_at + draw(length - 4);
      std::copy_n(std::array<std::uint8_t, 5>{0xFF, 0xFF, 0xFF, 0x01, 0x3C}.begin(), 5,
                  block.begin() + static_cast<std::ptrdiff_t>(at));
    }
    block.push_back(draw(10) == 0 ? kLeadIn : any_byte());
    return block;
  }

  // Writes garbage and the first kept bytes of block; a block cut short is completed with 0x00,
  // as the scanner completes it.
  void emit(const Bytes& garbage, const Bytes& block, std::size_t lead_in_length,
            std::size_t kept) {
    tape_.insert(tape_.end(), garbage.begin(), garbage.end());
    tape_.insert(tape_.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(kept));
    if (!block.empty()) {
      const std::size_t header_at = lead_in_length + 2;
      if (kept < header_at) {
        census_.cut_at_end = true;  // the end falls in the lead-in or marker: no block
      } else {
        auto byte_at = [&](std::size_t at) -> std::uint8_t { return at < kept ? block[at] : 0x00; };
        const std::uint8_t found_type = byte_at(header_at);
        const std::size_t length = byte_at(header_at + 1) == 0 ? 256 : byte_at(header_at + 1);
        if (kept < block.size()) census_.cut_at_end = true;
        if (found_type == 1) {
          for (std::size_t i = 0; i < length; ++i) disk_.push_back(byte_at(header_at + 2 + i));
          census_.disk_bytes += length;
          ++census_.data_blocks;
        } else {
          ++census_.other_blocks;
        }
      }
    }
    if (tape_.size() >= kFlushAt || disk_.size() >= kFlushAt) flush();
  }

  void flush() {
    put(tape_, tape_file_);
    put(disk_, expected_file_);
  }

  static void put(Bytes& bytes, std::FILE* file) {
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())
      throw std::runtime_error("cannot write the generated files");
    bytes.clear();
  }

  std::mt19937_64 random_;
  std::FILE* tape_file_;
  std::FILE* expected_file_;
  Bytes tape_;
  Bytes disk_;
  TapeCensus census_;
};

}  // namespace

TapeCensus make_tape(std::uint64_t size, std::uint64_t seed, std::FILE* tape, std::FILE* expected) {
  return Maker(seed, tape, expected).make(size);
}

}  // namespace vespalun::bench
