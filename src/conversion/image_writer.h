#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "failure/fatal_error.h"

namespace vespalun {

inline constexpr std::size_t kHoldBufferSize = 512;

// Opens the disk image for writing without shortening it; failures are reported, never returned.
void create_disk_image(const std::string& name);
// Appends one payload of 1 to 256 bytes.
void append_payload(const std::uint8_t* payload, std::size_t length);
// Writes out what is held and closes; does nothing when the disk image is not open.
void close_disk_image(Step where);

}  // namespace vespalun
