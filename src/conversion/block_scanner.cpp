#include "conversion/block_scanner.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace vespalun {
namespace {

using host::Answer;

// Reading, measuring and closing.
constexpr FailureRow kReadRows[] = {
    {Answer::sharing_violation, error::permission_denied},
    {Answer::access_refused, error::path_file_access_error},
};
constexpr FailureTable kReadTable{kReadRows, error::path_file_access_error};

// The scan read of each state.
constexpr Step scan_step(ScanState state) {
  switch (state) {
    case ScanState::scan1:
      return Step::scan_first_lead_in;
    case ScanState::scan2:
      return Step::scan_second_lead_in;
    case ScanState::scan3:
      return Step::scan_third_lead_in;
    case ScanState::scan4:
      return Step::scan_lead_in;
    default:
      return Step::scan_marker;
  }
}

}  // namespace

BlockScanner::BlockScanner(std::size_t buffer_size, SearchLoops loops)
    : buffer_size_(std::max<std::size_t>(buffer_size, 1)), search_(marker_search(loops)) {}

void BlockScanner::allocate_buffer(Step where) {
  // Room after the buffered bytes, for the bytes read after a short payload.
  buffer_.reset(new (std::nothrow) std::uint8_t[buffer_size_ + kPayloadReadable]);
  if (!buffer_) report_fatal_error(error::out_of_memory, where);
  next_ = end_ = usable_end_ = buffer_.get();
  buffer_position_ = 0;
}

void BlockScanner::take_tape_image(std::unique_ptr<host::File> tape_image) {
  tape_image_ = std::move(tape_image);
  allocate_buffer(Step::open_tape);
}

std::uint64_t BlockScanner::tape_length() {
  std::uint64_t bytes = 0;
  const Answer answer = tape_image_->length(bytes);
  if (answer != Answer::done) report_fatal_error(error_number(kReadTable, answer), Step::measure_tape);
  return bytes;
}

void BlockScanner::close_tape_image(Step where) {
  if (!tape_image_) return;
  const std::unique_ptr<host::File> file = std::move(tape_image_);
  buffer_.reset();
  const Answer answer = file->close();
  if (answer != Answer::done) report_fatal_error(error_number(kReadTable, answer), where);
}

// Fills the buffer from the file; false at the end of the file.
bool BlockScanner::refill(Step where) {
  std::size_t got = 0;
  const Answer answer = tape_image_->read(buffer_.get(), buffer_size_, got);
  if (answer != Answer::done) report_fatal_error(error_number(kReadTable, answer), where);
  buffer_position_ += end_ - buffer_.get();
  next_ = buffer_.get();
  end_ = next_ + got;
  const auto room = static_cast<std::size_t>(kPositionLimit - 1 - buffer_position_);
  usable_end_ = next_ + std::min(got, room);
  return got > 0;
}

// Delivers up to count bytes; the rest of destination is set to 0x00. Returns the count delivered.
std::size_t BlockScanner::read_bytes(std::uint8_t* destination, std::size_t count, Step where) {
  std::size_t delivered = 0;
  while (delivered < count) {
    if (next_ == end_ && !refill(where)) break;
    const std::size_t chunk = std::min(count - delivered, static_cast<std::size_t>(end_ - next_));
    if (chunk > usable()) report_fatal_error(error::bad_record_number, where);
    std::memcpy(destination + delivered, next_, chunk);
    next_ += chunk;
    delivered += chunk;
  }
  std::memset(destination + delivered, 0x00, count - delivered);
  return delivered;
}

// A one-byte read whose short read is the end of the tape image: -1 then. Out of line, as the
// cut block below: their buffers would cost the search's every call a stack guard.
[[gnu::noinline]] int BlockScanner::scan_read(Step where) {
  std::uint8_t byte = 0;
  return read_bytes(&byte, 1, where) == 1 ? byte : -1;
}

[[gnu::noinline]] const TapeBlock* BlockScanner::read_cut_block() {
  TapeBlock& block = block_;
  std::uint8_t header[2];
  read_bytes(header, sizeof header, Step::read_header);
  block.type = header[0];
  block.length = header[1] == 0 ? kLongestPayload : header[1];
  read_bytes(payload_.data(), block.length, Step::read_payload);
  block.payload = payload_.data();
  read_bytes(&block.trailer, 1, Step::read_trailer);
  return &block;
}

// The table over the bytes buffered short of the position limit, then over one scan read at a
// time where they run out.
const TapeBlock* BlockScanner::search_next_block() {
  const SearchEnd found = search_.find_marker(next_, usable_end_, ScanState::scan1);
  next_ = found.at;
  if (found.state == ScanState::read_the_block) {
    if (const std::uint8_t* const after = buffered_block_at(next_, usable_end_, block_)) {
      next_ = after;
      return &block_;
    }
  }
  return search_on(found.state);
}

const TapeBlock* BlockScanner::search_on(ScanState state) {
  for (;;) {
    if (state == ScanState::read_the_block) {
      // All of it is buffered: the payload is handed over where it lies.
      if (const std::uint8_t* const after = buffered_block_at(next_, usable_end_, block_)) {
        next_ = after;
        return &block_;
      }
      return read_cut_block();
    }
    // The buffer is used up: this state's own scan read refills it, or meets the end or the limit.
    const int byte = scan_read(scan_step(state));
    if (byte < 0) return nullptr;
    state = next_state(state, static_cast<std::uint8_t>(byte));
    if (state != ScanState::read_the_block) {
      const SearchEnd found = search_.find_marker(next_, usable_end_, state);
      next_ = found.at;
      state = found.state;
    }
  }
}

}  // namespace vespalun
