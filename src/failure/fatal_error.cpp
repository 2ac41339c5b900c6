/*
 * Turns a failed host answer into an error number, carries that number to the reporting place as a
 * thrown FatalError, and lays out the row that is shown for it. A failing step gets its number
 * from error_number, and report_fatal_error throws it together with the step. ReportRow later
 * looks up the text and the address from constant tables, so the exception holds no text. Checks
 * at compile time keep those tables in step with the Step enum and the row's fixed buffer.
 */
#include "failure/fatal_error.h"

#include <algorithm>
#include <iterator>

#include "host/console.h"

namespace vespalun {
namespace {

struct Message {
  std::uint8_t number;
  std::string_view text;
};

// Searched by number, so the order of rows is free; a number without a row is shown with
// kUnprintable.
constexpr Message kMessages[] = {
    {error::out_of_memory, "Out of memory"},
    {error::out_of_string_space, "Out of string space"},
    {error::device_fault, "Device fault"},
    {error::file_not_found, "File not found"},
    {error::device_io_error, "Device I/O error"},
    {error::disk_full, "Disk full"},
    {error::input_past_end, "Input past end of file"},
    {error::bad_record_number, "Bad record number"},
    {error::bad_file_name, "Bad file name"},
    {error::too_many_files, "Too many files"},
    {error::device_unavailable, "Device unavailable"},
    {error::permission_denied, "Permission denied"},
    {error::disk_not_ready, "Disk not ready"},
    {error::disk_media_error, "Disk-media error"},
    {error::path_file_access_error, "Path/File access error"},
    {error::path_not_found, "Path not found"},
};
constexpr std::string_view kUnprintable = "Unprintable error";

// Failures the drive itself reports, in the order they are told apart.
constexpr FailureRow kDeviceTable[] = {
    {host::Answer::sharing_violation, error::permission_denied},
    {host::Answer::write_protected, error::permission_denied},
    {host::Answer::not_ready, error::disk_not_ready},
    {host::Answer::unknown_medium, error::disk_media_error},
    {host::Answer::write_fault, error::device_fault},
    {host::Answer::no_unit, error::device_unavailable},
    {host::Answer::device_failure, error::device_io_error},
    {host::Answer::io_error, error::device_io_error},
};

constexpr std::string_view kModule = "VESPALUN";
constexpr std::uint16_t kSegment = 0x0F6B;

struct Location {
  // Read only by the compile-time check; the lookup itself goes by position.
  Step step;
  std::uint16_t offset;
};

// Indexed by Step; each step keeps its address for good.
constexpr Location kLocations[] = {
    {Step::read_name, 0x0052},
    {Step::trim_name, 0x009C},
    {Step::form_tape_name, 0x00B4},
    {Step::form_disk_name, 0x00CE},
    {Step::open_tape, 0x00E9},
    {Step::measure_tape, 0x0104},
    {Step::close_empty_tape, 0x0131},
    {Step::open_disk, 0x015B},
    {Step::scan_first_lead_in, 0x0187},
    {Step::scan_second_lead_in, 0x01B0},
    {Step::scan_third_lead_in, 0x01D9},
    {Step::scan_lead_in, 0x0202},
    {Step::scan_marker, 0x022B},
    {Step::read_header, 0x0254},
    {Step::read_payload, 0x0281},
    {Step::read_trailer, 0x02AE},
    // The next three fail nowhere in this program; they keep their addresses, which the
    // table of locations gives them, so that no other step's address moves.
    {Step::read_buffers, 0x02D3},
    {Step::compare_scan_byte, 0x02F0},
    {Step::take_length_byte, 0x030D},
    {Step::append_payload, 0x0338},
    {Step::close_at_completion, 0x0365},
};

// ReportRow indexes kLocations with the step's value, so a row out of place would report another
// step's address. This stops the build instead.
constexpr bool locations_follow_steps() {
  for (std::size_t i = 0; i < std::size(kLocations); ++i) {
    if (static_cast<std::size_t>(kLocations[i].step) != i) return false;
  }
  return true;
}
static_assert(locations_follow_steps());

constexpr bool locations_are_distinct() {
  for (std::size_t i = 0; i < std::size(kLocations); ++i) {
    for (std::size_t j = i + 1; j < std::size(kLocations); ++j) {
      if (kLocations[i].offset == kLocations[j].offset) return false;
    }
  }
  return true;
}
static_assert(locations_are_distinct(), "a report row names its step by its address alone");

// The longest row: its line ends, the longest message, the module and the address.
constexpr std::size_t longest_report_row() {
  // Starts from the fallback text, which is not a row of kMessages but can be printed too.
  std::size_t longest = kUnprintable.size();
  for (const Message& message : kMessages) longest = std::max(longest, message.text.size());
  // With the present tables: 4 for two line ends, 32 for the fixed words and address, 22 for the
  // longest message and 8 for the module make 66, within the capacity of 80.
  return 2 * host::kLineEnd.size() + std::string_view(" in module  at address 0F6B:0000").size() +
         longest + kModule.size();
}
static_assert(longest_report_row() <= ReportRow::kCapacity, "ReportRow's buffer holds every row");

std::string_view message_of(std::uint8_t number) {
  for (const Message& message : kMessages) {
    if (message.number == number) return message.text;
  }
  return kUnprintable;
}

}  // namespace

// The step's own rows come first and so override the device table. For example, write_protected
// without a step row gives 70, while disk_full, which the device table lacks, falls through to
// any_other. Answer::done gets no special treatment, so ask only about failures.
std::uint8_t error_number(const FailureTable& table, host::Answer answer) {
  for (const FailureRow& row : table.rows) {
    if (row.answer == answer) return row.number;
  }
  for (const FailureRow& row : kDeviceTable) {
    if (row.answer == answer) return row.number;
  }
  return table.any_other;
}

void report_fatal_error(std::uint8_t number, Step where) {
  throw FatalError{FatalError::error_row, number, where};
}

// The kind marks the break; number 0 has no message row.
void report_break() { throw FatalError{FatalError::break_key, 0, Step::read_name}; }

ReportRow::ReportRow(std::uint8_t number, Step where) {
  // Appends without a bounds check: the assertion on longest_report_row is what keeps size_ within
  // text_, so any part added to the row must be counted there as well.
  const auto append = [this](std::string_view part) {
    for (const char c : part) text_[size_++] = c;
  };
  const auto append_hex = [this](std::uint16_t value) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    // Takes the highest four bits first and keeps leading zeros: 0x00E9 gives 0, 0, E, 9.
    for (int shift = 12; shift >= 0; shift -= 4) text_[size_++] = kDigits[(value >> shift) & 0xF];
  };
  append(host::kLineEnd);
  append(message_of(number));
  append(" in module ");
  append(kModule);
  append(" at address ");
  append_hex(kSegment);
  append(":");
  // Error 53 at Step::open_tape thus reads "File not found in module VESPALUN at address
  // 0F6B:00E9" between its line ends.
  append_hex(kLocations[static_cast<std::size_t>(where)].offset);
  append(host::kLineEnd);
}

}  // namespace vespalun
