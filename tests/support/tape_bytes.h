#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

// The bytes of tape images and of what a run writes: plain data, for the unit tests on every
// build as for the end-to-end tests.
namespace vespalun::testing {

// Tape image building blocks.
std::string lead_in(std::size_t count = 3);
// A whole block: lead-in, marker, type, length byte (0 for 256), payload, trailer.
std::string block(std::uint8_t type, std::string_view payload, std::uint8_t trailer = 0x00,
                  std::size_t lead_in_length = 3);
std::string bytes_of(std::initializer_list<int> values);

// What a run whose standard output is redirected writes around the accepted line.
std::string prompt();
std::string completion();
// The report row as written: CR LF, the message and the location, CR LF.
std::string report_row(std::string_view message, std::string_view location);
// The prompt and the accepted line of a run given the name game, and then its report row.
std::string typed();
std::string row(std::string_view message, std::string_view location);

}  // namespace vespalun::testing
