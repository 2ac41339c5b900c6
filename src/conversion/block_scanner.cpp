#include "conversion/block_scanner.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "conversion/file_name.h"

namespace vespalun {
namespace {

using host::Answer;

// The read position is a signed 32-bit count: no read may carry it to 2^31.
constexpr std::int64_t kPositionLimit = std::int64_t{1} << 31;
constexpr std::uint8_t kLeadInByte = 0xFF;
constexpr std::uint8_t kMarkerFirst = 0x01;
constexpr std::uint8_t kMarkerSecond = 0x3C;

constexpr FailureRow kOpenRows[] = {
    {Answer::path_missing, error::path_not_found},
    {Answer::sharing_violation, error::permission_denied},
    {Answer::access_refused, error::path_file_access_error},
    {Answer::not_a_file, error::path_file_access_error},
    {Answer::bad_name, error::bad_file_name},
    {Answer::no_memory, error::out_of_memory},
};
constexpr FailureTable kOpenTable{kOpenRows, error::path_file_access_error};

constexpr FailureRow kCreateRows[] = {
    {Answer::access_refused, error::too_many_files},
    {Answer::no_entry_room, error::too_many_files},
    {Answer::path_missing, error::path_not_found},
    {Answer::bad_name, error::bad_file_name},
    {Answer::no_memory, error::out_of_memory},
};
constexpr FailureTable kCreateTable{kCreateRows, error::path_file_access_error};

// Reading, measuring and closing.
constexpr FailureRow kReadRows[] = {
    {Answer::sharing_violation, error::permission_denied},
    {Answer::access_refused, error::path_file_access_error},
};
constexpr FailureTable kReadTable{kReadRows, error::path_file_access_error};

bool is_refusal(Answer answer) {
  return answer == Answer::access_refused || answer == Answer::sharing_violation ||
         answer == Answer::write_protected;
}

constexpr int kReadTheBlock = 0;

// The state table: where byte b leads from state.
constexpr int next_state(int state, std::uint8_t b) {
  switch (state) {
    case 1:
      return b == kLeadInByte ? 2 : 1;
    case 2:
      return b == kLeadInByte ? 3 : 1;
    case 3:
      return b == kLeadInByte ? 4 : 1;
    case 4:
      return b == kLeadInByte ? 4 : b == kMarkerFirst ? 5 : 1;
    default:
      return b == kMarkerSecond ? kReadTheBlock : 1;
  }
}

// The scan read of each state.
constexpr Step scan_step(int state) {
  switch (state) {
    case 1:
      return Step::scan_first_lead_in;
    case 2:
      return Step::scan_second_lead_in;
    case 3:
      return Step::scan_third_lead_in;
    case 4:
      return Step::scan_lead_in;
    default:
      return Step::scan_marker;
  }
}

// The first byte from at on that is not 0xFF, or end: a lead-in eight bytes at a time.
const std::uint8_t* end_of_lead_in(const std::uint8_t* at, const std::uint8_t* end) {
  while (end - at >= 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, at, sizeof word);
    const std::uint64_t others = ~word;  // non-zero in each byte that is not 0xFF
    if (others != 0) {
      const int bit = std::endian::native == std::endian::little ? std::countr_zero(others)
                                                                 : std::countl_zero(others);
      return at + bit / 8;
    }
    at += sizeof word;
  }
  while (at < end && *at == kLeadInByte) ++at;
  return at;
}

// The longest block after its marker: the header, the longest payload and the trailer byte.
constexpr std::size_t kLongestBlockRest = 2 + kLongestPayload + 1;

}  // namespace

BlockScanner::BlockScanner(std::size_t buffer_size)
    : buffer_size_(std::max<std::size_t>(buffer_size, 1)) {}

void BlockScanner::allocate_buffer(Step where) {
  buffer_.reset(new (std::nothrow) std::uint8_t[buffer_size_]);
  if (!buffer_) report_fatal_error(error::out_of_memory, where);
  buffered_ = 0;
  taken_ = 0;
  read_position_ = 0;
}

void BlockScanner::open_tape_image(host::FileSystem& files, const std::string& name) {
  std::unique_ptr<host::File> file;
  Answer answer = Answer::done;
  try {
    host::DosPath resolved;
    const std::uint8_t failure = resolve_on_host(name, files, resolved);
    if (failure != 0) report_fatal_error(failure, Step::open_tape);
    const std::string path = files.host_path(resolved);
    allocate_buffer(Step::open_tape);

    answer = files.open(path, host::Access::read_write, host::Hold::shared, file);
    if (answer == Answer::file_missing) {
      answer = files.create(path, host::Access::read_write, host::Hold::shared, file);
      if (answer != Answer::done) report_fatal_error(error_number(kCreateTable, answer), Step::open_tape);
    }
    // Refused: narrower access, down to reading alone.
    for (const host::Access narrower : {host::Access::write_only, host::Access::read_only}) {
      if (!is_refusal(answer)) break;
      answer = files.open(path, narrower, host::Hold::shared, file);
    }
  } catch (const std::bad_alloc&) {
    report_fatal_error(error::out_of_memory, Step::open_tape);
  }
  if (answer != Answer::done) report_fatal_error(error_number(kOpenTable, answer), Step::open_tape);
  tape_image_ = std::move(file);
}

void BlockScanner::scan_file(std::unique_ptr<host::File> tape_image) {
  allocate_buffer(Step::open_tape);
  tape_image_ = std::move(tape_image);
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
  buffered_ = got;
  taken_ = 0;
  return got > 0;
}

// Bytes that may still be delivered before the read position reaches the limit.
std::size_t BlockScanner::room_before_limit() const {
  return static_cast<std::size_t>(kPositionLimit - 1 - read_position_);
}

// Delivers up to count bytes; the rest of destination is set to 0x00. Returns the count delivered.
std::size_t BlockScanner::read_bytes(std::uint8_t* destination, std::size_t count, Step where) {
  std::size_t delivered = 0;
  while (delivered < count) {
    if (taken_ == buffered_ && !refill(where)) break;
    const std::size_t chunk = std::min(count - delivered, buffered_ - taken_);
    if (chunk > room_before_limit()) report_fatal_error(error::bad_record_number, where);
    std::memcpy(destination + delivered, buffer_.get() + taken_, chunk);
    taken_ += chunk;
    read_position_ += static_cast<std::int64_t>(chunk);
    delivered += chunk;
  }
  std::memset(destination + delivered, 0x00, count - delivered);
  return delivered;
}

// A one-byte read whose short read is the end of the tape image: -1 then.
int BlockScanner::scan_read(Step where) {
  std::uint8_t byte = 0;
  return read_bytes(&byte, 1, where) == 1 ? byte : -1;
}

// Runs the table over the bytes already buffered, short of the position limit, at memory speed:
// memchr finds a first 0xFF, and a lead-in is passed over whole. True once the marker is
// complete; false where the buffered bytes run out.
bool BlockScanner::scan_buffered(int& state) {
  const std::uint8_t* const start = buffer_.get() + taken_;
  const std::uint8_t* const end = start + std::min(buffered_ - taken_, room_before_limit());
  const std::uint8_t* at = start;
  int now = state;
  while (at < end && now != kReadTheBlock) {
    if (now == 1) {
      const auto* first = static_cast<const std::uint8_t*>(
          std::memchr(at, kLeadInByte, static_cast<std::size_t>(end - at)));
      if (first == nullptr) {
        at = end;
        break;
      }
      at = end_of_lead_in(first, end);
      now = at - first >= 3 ? 4 : 1 + static_cast<int>(at - first);  // 0xFF bytes so far
    } else if (now == 4) {
      at = end_of_lead_in(at, end);
    }
    if (at < end) now = next_state(now, *at++);
  }
  const auto consumed = static_cast<std::size_t>(at - start);
  taken_ += consumed;
  read_position_ += static_cast<std::int64_t>(consumed);
  state = now;
  return now == kReadTheBlock;
}

std::optional<TapeBlock> BlockScanner::read_block() {
  TapeBlock block;
  if (buffered_ - taken_ >= kLongestBlockRest && room_before_limit() >= kLongestBlockRest) {
    // All of it is buffered: the payload is handed over where it lies.
    const std::uint8_t* const at = buffer_.get() + taken_;
    block.type = at[0];
    block.length = at[1] == 0 ? kLongestPayload : at[1];
    block.payload = at + 2;
    block.trailer = at[2 + block.length];
    const std::size_t consumed = 2 + block.length + 1;
    taken_ += consumed;
    read_position_ += static_cast<std::int64_t>(consumed);
    return block;
  }
  std::uint8_t header[2];
  read_bytes(header, sizeof header, Step::read_header);
  block.type = header[0];
  block.length = header[1] == 0 ? kLongestPayload : header[1];
  read_bytes(payload_.data(), block.length, Step::read_payload);
  block.payload = payload_.data();
  read_bytes(&block.trailer, 1, Step::read_trailer);
  return block;
}

std::optional<TapeBlock> BlockScanner::next_block() {
  int state = 1;
  for (;;) {
    if (scan_buffered(state)) return read_block();
    // The buffer is used up: this state's own scan read refills it, or meets the end or the limit.
    const int byte = scan_read(scan_step(state));
    if (byte < 0) return std::nullopt;
    state = next_state(state, static_cast<std::uint8_t>(byte));
    if (state == kReadTheBlock) return read_block();
  }
}

}  // namespace vespalun
