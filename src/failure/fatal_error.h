#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "host/answer.h"

namespace vespalun {

// The error numbers the program reports; their texts are in the message table.
namespace error {
inline constexpr std::uint8_t out_of_memory = 7;
inline constexpr std::uint8_t out_of_string_space = 14;
inline constexpr std::uint8_t device_fault = 25;
inline constexpr std::uint8_t file_not_found = 53;
inline constexpr std::uint8_t device_io_error = 57;
inline constexpr std::uint8_t disk_full = 61;
inline constexpr std::uint8_t input_past_end = 62;
inline constexpr std::uint8_t bad_record_number = 63;
inline constexpr std::uint8_t bad_file_name = 64;
inline constexpr std::uint8_t too_many_files = 67;
inline constexpr std::uint8_t device_unavailable = 68;
inline constexpr std::uint8_t permission_denied = 70;
inline constexpr std::uint8_t disk_not_ready = 71;
inline constexpr std::uint8_t disk_media_error = 72;
inline constexpr std::uint8_t path_file_access_error = 75;
inline constexpr std::uint8_t path_not_found = 76;
}  // namespace error

// Every step of the run that can fail; each has its own address in the report row.
enum class Step : std::uint8_t {
  read_name,
  trim_name,
  form_tape_name,
  form_disk_name,
  open_tape,
  measure_tape,
  close_empty_tape,
  open_disk,
  scan_first_lead_in,
  scan_second_lead_in,
  scan_third_lead_in,
  scan_lead_in,
  scan_marker,
  read_header,
  read_payload,
  read_trailer,
  read_buffers,
  compare_scan_byte,
  take_length_byte,
  append_payload,
  close_at_completion,
};

// One row of a step's failure table: the host's answer and the number it is reported with.
struct FailureRow {
  host::Answer answer;
  std::uint8_t number;
};

// A step's failure table; answers it has no row for are the drive's own (the device table),
// or else its "any other" row.
struct FailureTable {
  std::span<const FailureRow> rows;
  std::uint8_t any_other;
};

std::uint8_t error_number(const FailureTable& table, host::Answer answer);

// A failure of the run, or the break, on its way to the one place that reports it.
struct FatalError {
  enum Kind : std::uint8_t { error_row, break_key };
  Kind kind;
  std::uint8_t number;  // the report's error number; 0 for the break
  Step where;
};

// A failing step ends the run here: nothing after it runs.
[[noreturn]] void report_fatal_error(std::uint8_t number, Step where);
// The break key while a line is typed.
[[noreturn]] void report_break();

// The report row as written, line ends included; it needs no memory of its own.
class ReportRow {
 public:
  static constexpr std::size_t kCapacity = 80;
  ReportRow(std::uint8_t number, Step where);
  std::string_view bytes() const { return {text_.data(), size_}; }

 private:
  std::array<char, kCapacity> text_{};
  std::size_t size_ = 0;
};

}  // namespace vespalun
