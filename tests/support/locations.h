/*
 * Holds compile-time text constants for tests to compare report rows against. All share the four
 * digits before the colon, and the digits after it rise from the first constant to the last. Being
 * inline, each is one object for the whole program.
 */
#pragma once

#include <string_view>

// The address that each failing step shows in its report row; they never change.
namespace vespalun::testing::at {
inline constexpr std::string_view read_name = "0F6B:0052";
inline constexpr std::string_view trim_name = "0F6B:009C";
inline constexpr std::string_view open_tape = "0F6B:00E9";
inline constexpr std::string_view measure_tape = "0F6B:0104";
inline constexpr std::string_view close_empty_tape = "0F6B:0131";
inline constexpr std::string_view open_disk = "0F6B:015B";
// From here to read_trailer the order is that of the table in step_of().
inline constexpr std::string_view scan_first_lead_in = "0F6B:0187";
inline constexpr std::string_view scan_second_lead_in = "0F6B:01B0";
inline constexpr std::string_view scan_third_lead_in = "0F6B:01D9";
inline constexpr std::string_view scan_lead_in = "0F6B:0202";
inline constexpr std::string_view scan_marker = "0F6B:022B";
inline constexpr std::string_view read_header = "0F6B:0254";
inline constexpr std::string_view read_payload = "0F6B:0281";
inline constexpr std::string_view read_trailer = "0F6B:02AE";
inline constexpr std::string_view append_payload = "0F6B:0338";
inline constexpr std::string_view close_at_completion = "0F6B:0365";
}  // namespace vespalun::testing::at
