#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "failure/fatal_error.h"
#include "host/files.h"

namespace vespalun {

inline constexpr std::size_t kLongestPayload = 256;

// One block of the tape image; a block cut short by the end of the file is completed with 0x00.
struct TapeBlock {
  // The payload is left unset: one block is built for every block of the tape, and clearing
  // 256 bytes each time is a large part of the scan.
  TapeBlock() {}
  std::uint8_t type = 0;
  std::uint16_t length = 0;  // 1 to 256
  std::array<std::uint8_t, kLongestPayload> payload;  // its first length bytes; the rest unset
  std::uint8_t trailer = 0;
};

// Opens the tape image (creating it empty when missing); failures are reported, never returned.
void open_tape_image(const std::string& name);
std::uint64_t tape_length();
// The next block, or nothing at the end of the tape image.
std::optional<TapeBlock> next_block();
// Does nothing when the tape image is not open.
void close_tape_image(Step where);

// Whether file is the open tape image under another name.
bool is_tape_image(const host::File& file);

// The host path of a DOS name; a name the file system cannot take is reported at where.
std::string host_path_of(const std::string& name, Step where);

}  // namespace vespalun
