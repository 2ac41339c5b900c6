#include "conversion/block_scanner.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>

#include "conversion/file_name.h"

namespace vespalun {
namespace {

using host::Answer;

constexpr std::size_t kReadBufferSize = 64 * 1024;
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

struct BlockScanner {
  host::File tape_image;
  std::unique_ptr<std::uint8_t[]> buffer;
  std::size_t buffered = 0;  // bytes in buffer
  std::size_t taken = 0;     // of those, the bytes already delivered
  std::int64_t read_position = 0;
};
BlockScanner scanner;

bool is_refusal(Answer answer) {
  return answer == Answer::access_refused || answer == Answer::sharing_violation ||
         answer == Answer::write_protected;
}

// Fills the buffer from the file; false at the end of the file.
bool refill(Step where) {
  std::size_t got = 0;
  const Answer answer = scanner.tape_image.read(scanner.buffer.get(), kReadBufferSize, got);
  if (answer != Answer::done) report_fatal_error(error_number(kReadTable, answer), where);
  scanner.buffered = got;
  scanner.taken = 0;
  return got > 0;
}

// Bytes that may still be delivered before the read position reaches the limit.
std::size_t room_before_limit() {
  return static_cast<std::size_t>(kPositionLimit - 1 - scanner.read_position);
}

// Delivers up to count bytes; the rest of destination is set to 0x00. Returns the count delivered.
std::size_t read_bytes(std::uint8_t* destination, std::size_t count, Step where) {
  // Nearly every read is served whole from the buffer.
  if (count <= scanner.buffered - scanner.taken && count <= room_before_limit()) {
    std::memcpy(destination, scanner.buffer.get() + scanner.taken, count);
    scanner.taken += count;
    scanner.read_position += static_cast<std::int64_t>(count);
    return count;
  }
  std::size_t delivered = 0;
  while (delivered < count) {
    if (scanner.taken == scanner.buffered && !refill(where)) break;
    const std::size_t chunk = std::min(count - delivered, scanner.buffered - scanner.taken);
    if (chunk > room_before_limit()) report_fatal_error(error::bad_record_number, where);
    std::memcpy(destination + delivered, scanner.buffer.get() + scanner.taken, chunk);
    scanner.taken += chunk;
    scanner.read_position += static_cast<std::int64_t>(chunk);
    delivered += chunk;
  }
  std::memset(destination + delivered, 0x00, count - delivered);
  return delivered;
}

// A one-byte read whose short read is the end of the tape image: -1 then.
int scan_read(Step where) {
  // The byte-by-byte states must not pay for a call per byte.
  if (scanner.taken < scanner.buffered && scanner.read_position < kPositionLimit - 1) {
    ++scanner.read_position;
    return scanner.buffer[scanner.taken++];
  }
  std::uint8_t byte = 0;
  return read_bytes(&byte, 1, where) == 1 ? byte : -1;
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

// Runs the table over the bytes already buffered, short of the position limit, at memory speed:
// memchr finds a first 0xFF, and a lead-in is passed over whole. True once the marker is
// complete; false where the buffered bytes run out.
bool scan_buffered(int& state) {
  const std::uint8_t* const start = scanner.buffer.get() + scanner.taken;
  const std::uint8_t* const end =
      start + std::min(scanner.buffered - scanner.taken, room_before_limit());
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
  scanner.taken += consumed;
  scanner.read_position += static_cast<std::int64_t>(consumed);
  state = now;
  return now == kReadTheBlock;
}

// The longest block after its marker: the header, the longest payload and the trailer byte.
constexpr std::size_t kLongestBlockRest = 2 + kLongestPayload + 1;

// One named result, so that the block is built where the caller receives it.
std::optional<TapeBlock> read_block() {
  std::optional<TapeBlock> block(std::in_place);
  if (scanner.buffered - scanner.taken >= kLongestBlockRest &&
      room_before_limit() >= kLongestBlockRest) {
    // All of it is buffered: one copy of fixed size, which beats a copy of the exact length.
    const std::uint8_t* const at = scanner.buffer.get() + scanner.taken;
    block->type = at[0];
    block->length = at[1] == 0 ? kLongestPayload : at[1];
    std::memcpy(block->payload.data(), at + 2, kLongestPayload);
    block->trailer = at[2 + block->length];
    const std::size_t consumed = 2 + block->length + 1;
    scanner.taken += consumed;
    scanner.read_position += static_cast<std::int64_t>(consumed);
    return block;
  }
  std::uint8_t header[2];
  read_bytes(header, sizeof header, Step::read_header);
  block->type = header[0];
  block->length = header[1] == 0 ? kLongestPayload : header[1];
  read_bytes(block->payload.data(), block->length, Step::read_payload);
  read_bytes(&block->trailer, 1, Step::read_trailer);
  return block;
}

}  // namespace

std::string host_path_of(const std::string& name, Step where) {
  ResolvedName resolved;
  const std::uint8_t failure = resolve_dos_name(name, host::working_directory(), resolved);
  if (failure != 0) report_fatal_error(failure, where);
  std::string path;
  for (std::size_t i = 0; i < resolved.components.size(); ++i) {
    const std::string& component = resolved.components[i];
    const std::string directory = path.empty() ? "/" : path;
    path += '/';
    path += i >= resolved.typed_from ? host::match_entry(directory, component) : component;
  }
  return path;
}

void open_tape_image(const std::string& name) {
  const std::string path = host_path_of(name, Step::open_tape);
  scanner = BlockScanner{};
  scanner.buffer.reset(new (std::nothrow) std::uint8_t[kReadBufferSize]);
  if (!scanner.buffer) report_fatal_error(error::out_of_memory, Step::open_tape);

  host::File file;
  Answer answer = host::open_file(path, host::Access::read_write, file);
  if (answer == Answer::file_missing) {
    answer = host::create_file(path, host::Access::read_write, file);
    if (answer != Answer::done) report_fatal_error(error_number(kCreateTable, answer), Step::open_tape);
  }
  // Refused: narrower access, down to reading alone.
  for (const host::Access narrower : {host::Access::write_only, host::Access::read_only}) {
    if (!is_refusal(answer)) break;
    answer = host::open_file(path, narrower, file);
  }
  if (answer != Answer::done) report_fatal_error(error_number(kOpenTable, answer), Step::open_tape);
  scanner.tape_image = std::move(file);
}

std::uint64_t tape_length() {
  std::uint64_t bytes = 0;
  const Answer answer = scanner.tape_image.length(bytes);
  if (answer != Answer::done) report_fatal_error(error_number(kReadTable, answer), Step::measure_tape);
  return bytes;
}

std::optional<TapeBlock> next_block() {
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

void close_tape_image(Step where) {
  if (!scanner.tape_image.is_open()) return;
  scanner.buffer.reset();
  const Answer answer = scanner.tape_image.close();
  if (answer != Answer::done) report_fatal_error(error_number(kReadTable, answer), where);
}

bool is_tape_image(const host::File& file) { return scanner.tape_image.is_same_file(file); }

}  // namespace vespalun
