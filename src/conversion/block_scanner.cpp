#include "conversion/block_scanner.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

// VESPALUN_PORTABLE_SCAN: the plain loops that machines without SSE2 build, for their tests.
#if defined(__SSE2__) && !defined(VESPALUN_PORTABLE_SCAN)
#define VESPALUN_SCAN_SSE2 1
#include <emmintrin.h>
#endif

namespace vespalun {
namespace {

using host::Answer;

// Reading, measuring and closing.
constexpr FailureRow kReadRows[] = {
    {Answer::sharing_violation, error::permission_denied},
    {Answer::access_refused, error::path_file_access_error},
};
constexpr FailureTable kReadTable{kReadRows, error::path_file_access_error};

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

// The first place in [at, end - 5] where FF FF FF 01 3C starts, or nothing.
const std::uint8_t* find_candidate(const std::uint8_t* at, const std::uint8_t* end) {
  while (end - at >= 5) {
    // A place's last byte is its 0x3C.
    const auto* found = static_cast<const std::uint8_t*>(
        std::memchr(at + 4, kMarkerSecond, static_cast<std::size_t>(end - at - 4)));
    if (found == nullptr) return nullptr;
    const std::uint8_t* const place = found - 4;
    if (place[0] == kLeadInByte && place[1] == kLeadInByte && place[2] == kLeadInByte &&
        place[3] == kMarkerFirst)
      return place;
    at = place + 1;
  }
  return nullptr;
}

// Bit n of each mask stands for byte n of a window of 64.
struct WindowMasks {
  std::uint64_t lead_in = 0;        // 0xFF
  std::uint64_t marker_first = 0;   // 0x01
  std::uint64_t marker_second = 0;  // 0x3C
};
constexpr std::ptrdiff_t kWindow = 64;

WindowMasks masks_of(const std::uint8_t* window) {
  WindowMasks masks;
#if defined(VESPALUN_SCAN_SSE2)
  const __m128i lead_in = _mm_set1_epi8(static_cast<char>(kLeadInByte));
  const __m128i marker_first = _mm_set1_epi8(static_cast<char>(kMarkerFirst));
  const __m128i marker_second = _mm_set1_epi8(static_cast<char>(kMarkerSecond));
  const auto bits = [](__m128i found, int shift) {
    return std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(found))} << shift;
  };
  for (int i = 0; i < 4; ++i) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(window + 16 * i));
    masks.lead_in |= bits(_mm_cmpeq_epi8(bytes, lead_in), 16 * i);
    masks.marker_first |= bits(_mm_cmpeq_epi8(bytes, marker_first), 16 * i);
    masks.marker_second |= bits(_mm_cmpeq_epi8(bytes, marker_second), 16 * i);
  }
#else
  for (int i = 0; i < kWindow; ++i) {
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (window[i] == kLeadInByte) masks.lead_in |= bit;
    if (window[i] == kMarkerFirst) masks.marker_first |= bit;
    if (window[i] == kMarkerSecond) masks.marker_second |= bit;
  }
#endif
  return masks;
}

// Whether a 0x3C after a 0x01 is in the window: the byte before it is read too.
bool has_marker_pair(const std::uint8_t* window) {
#if defined(VESPALUN_SCAN_SSE2)
  const __m128i marker_first = _mm_set1_epi8(static_cast<char>(kMarkerFirst));
  const __m128i marker_second = _mm_set1_epi8(static_cast<char>(kMarkerSecond));
  const auto load = [&](int at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(window + at));
  };
  __m128i found = _mm_setzero_si128();
  for (int at = 0; at < kWindow; at += 16) {
    found = _mm_or_si128(found, _mm_and_si128(_mm_cmpeq_epi8(load(at - 1), marker_first),
                                              _mm_cmpeq_epi8(load(at), marker_second)));
  }
  return _mm_movemask_epi8(found) != 0;
#else
  for (int at = 0; at < kWindow; ++at) {
    if (window[at - 1] == kMarkerFirst && window[at] == kMarkerSecond) return true;
  }
  return false;
#endif
}

// Whether the table stands in state 4 at marker (a 0x01 after at least three 0xFF at or after
// from), having been in state 1 at from with no block on the way. A run of four 0xFF always
// gets there; a run of three does unless the 0x01 before it was itself met in state 4, which
// then took its first 0xFF: so the answer alternates back over runs of exactly FF FF FF 01.
bool lead_in_complete(const std::uint8_t* from, const std::uint8_t* marker) {
  // An even number of such runs in a row leaves the answer as it was: sixteen, or four.
  static constexpr auto kRuns = [] {
    std::array<std::uint8_t, 64> runs{};
    for (std::size_t i = 0; i < runs.size(); ++i) runs[i] = i % 4 == 3 ? kMarkerFirst : kLeadInByte;
    return runs;
  }();
  bool complete = true;
  for (const std::uint8_t* run_end = marker;;) {
    while (run_end - from >= 67 && std::memcmp(run_end - 67, kRuns.data(), 64) == 0) run_end -= 64;
    while (run_end - from >= 19 && std::memcmp(run_end - 19, kRuns.data(), 16) == 0) run_end -= 16;
    if (run_end - 3 == from || run_end[-4] != kMarkerFirst) return complete;
    const std::uint8_t* const before = run_end - 4;  // the 0x01 before this run
    if (before - from < 3 || before[-1] != kLeadInByte || before[-2] != kLeadInByte ||
        before[-3] != kLeadInByte)
      return complete;
    run_end = before;
    complete = !complete;
  }
}

// The state after the bytes [from, end), from state 1 at from with no block among them.
int state_at_end(const std::uint8_t* from, const std::uint8_t* end) {
  if (end == from) return 1;
  const auto has_lead_in_before = [&](const std::uint8_t* marker) {
    return marker - from >= 3 && marker[-1] == kLeadInByte && marker[-2] == kLeadInByte &&
           marker[-3] == kLeadInByte && lead_in_complete(from, marker);
  };
  if (end[-1] == kMarkerFirst) return has_lead_in_before(end - 1) ? 5 : 1;
  if (end[-1] != kLeadInByte) return 1;
  int run = 1;  // of the 0xFF bytes at the end, up to four
  while (run < 4 && end - from >= run + 1 && end[-run - 1] == kLeadInByte) ++run;
  if (run == 4) return 4;
  const std::uint8_t* const run_start = end - run;
  // After a 0x01 met in state 4, the first 0xFF is taken by state 5.
  const bool after_marker_byte = run_start > from && run_start[-1] == kMarkerFirst &&
                                 has_lead_in_before(run_start - 1);
  return after_marker_byte ? run : 1 + run;
}

// Looks through whole windows of 64 bytes from `from`, where the table stands in state 1, for
// the marker of a block: returns the byte after it, or nothing, with `rest` the first place
// where a candidate may still start.
//
// In masks: a 0x01 after three 0xFF is a marker byte, and FF FF FF 01 3C ends a block exactly
// when the table stands in state 4 at its 0x01: unless the byte before those 0xFF is itself a
// marker byte that the table met in state 4 (then state 5 takes the first 0xFF). That one is
// met in state 4 unless the byte before its own 0xFF run is a marker byte again; only that third
// case, runs of exactly FF FF FF 01 back to back, goes to lead_in_complete.
const std::uint8_t* search_windows(const std::uint8_t* from, const std::uint8_t* end,
                                   const std::uint8_t*& rest) {
  const auto shifted = [](std::uint64_t now, std::uint64_t before, int by) {
    return now << by | before >> (64 - by);  // bit n: byte n - by
  };
  const auto marker_bytes = [&](const WindowMasks& masks, std::uint64_t lead_in_before) {
    return masks.marker_first & shifted(masks.lead_in, lead_in_before, 1) &
           shifted(masks.lead_in, lead_in_before, 2) & shifted(masks.lead_in, lead_in_before, 3);
  };
  // The bits of the window before; before `from`, none.
  std::uint64_t lead_in_before = 0;
  std::uint64_t marker_before = 0;
  bool have_before = true;
  bool had_ends = true;
  const std::uint8_t* window = from;
  // A window is read whole where it holds the 0x3C of a 01 3C, or follows one with a candidate;
  // the first always, so that the byte before a window looked at is the scan's own.
  for (; end - window >= kWindow; window += kWindow) {
    if (!had_ends && !has_marker_pair(window)) {
      have_before = false;
      continue;
    }
    if (!have_before) {
      // The window before was passed over; its last bits are all that is needed of it.
      const WindowMasks earlier = masks_of(window - kWindow);
      lead_in_before = earlier.lead_in;
      marker_before = marker_bytes(earlier, 0);
    }
    const WindowMasks masks = masks_of(window);
    const std::uint64_t marker = marker_bytes(masks, lead_in_before);
    const std::uint64_t ends = masks.marker_second & shifted(marker, marker_before, 1);
    had_ends = ends != 0;
    if (ends != 0) {
      const std::uint64_t marker_before_run = shifted(marker, marker_before, 5);
      const std::uint64_t marker_two_runs_back = shifted(marker, marker_before, 9);
      // A block, or one that the masks cannot settle; the others are turned down.
      for (std::uint64_t open = ends & ~(marker_before_run & ~marker_two_runs_back); open != 0;
           open &= open - 1) {
        const int bit = std::countr_zero(open);
        const std::uint8_t* const marker_end = window + bit;
        if ((marker_before_run >> bit & 1) == 0 || lead_in_complete(from, marker_end - 1))
          return marker_end + 1;
      }
    }
    lead_in_before = masks.lead_in;
    marker_before = marker;
    have_before = true;
  }
  rest = window - from >= 4 ? window - 4 : from;
  return nullptr;
}

}  // namespace

// A lead-in sixteen bytes at a time, or eight.
const std::uint8_t* BlockScanner::end_of_lead_in(const std::uint8_t* at, const std::uint8_t* end) {
#if defined(VESPALUN_SCAN_SSE2)
  const __m128i lead_in = _mm_set1_epi8(static_cast<char>(kLeadInByte));
  while (end - at >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const auto same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, lead_in)));
    if (same != 0xFFFF) return at + std::countr_one(same);
    at += 16;
  }
#endif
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

BlockScanner::BlockScanner(std::size_t buffer_size)
    : buffer_size_(std::max<std::size_t>(buffer_size, 1)) {}

void BlockScanner::allocate_buffer(Step where) {
  buffer_.reset(new (std::nothrow) std::uint8_t[buffer_size_]);
  if (!buffer_) report_fatal_error(error::out_of_memory, where);
  next_ = end_ = usable_end_ = buffer_.get();
  buffer_position_ = 0;
}

void BlockScanner::scan_file(std::unique_ptr<host::File> tape_image) {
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

// A one-byte read whose short read is the end of the tape image: -1 then.
int BlockScanner::scan_read(Step where) {
  std::uint8_t byte = 0;
  return read_bytes(&byte, 1, where) == 1 ? byte : -1;
}

// Runs the table over the bytes already buffered, short of the position limit. True once the
// marker is complete; false where the buffered bytes run out, with the state there.
//
// Only FF FF FF 01 3C can end in the marker, so the bytes are searched for that candidate in
// bulk, 64 at a time (search_windows), then the few left one candidate at a time, and the table
// is never walked byte by byte: from state 1 at `at`, a candidate whose three 0xFF bytes follow
// `at` is a block exactly when the 0xFF run before its 0x01 reaches state 4 (lead_in_complete),
// which depends only on the few bytes before it. A byte that is neither 0xFF nor 0x01 before
// the first candidate puts the table back in state 1 (a 0x3C there ends no block, for no
// candidate comes before it).
bool BlockScanner::scan_buffered(int& state) {
  const std::uint8_t* const end = usable_end_;
  const std::uint8_t* at = next_;
  int now = state;
  // Any state but the first settles within one byte, or one lead-in.
  while (at < end && now != 1 && now != kReadTheBlock) {
    if (now == 4) at = end_of_lead_in(at, end);
    if (at < end) now = next_state(now, *at++);
  }
  const std::uint8_t* search = at;  // the first place not yet looked at
  if (now == 1) {
    if (const std::uint8_t* const block = search_windows(at, end, search)) {
      now = kReadTheBlock;
      at = block;
    }
  }
  // What is left short of a window, near the end; at: a place where the table stood in state 1.
  while (now == 1) {
    const std::uint8_t* const candidate = find_candidate(search, end);
    if (candidate == nullptr) {
      now = state_at_end(at, end);
      at = end;
      break;
    }
    const std::uint8_t* const marker = candidate + 3;  // its 0x01
    // Not a block: its 0x01 and 0x3C leave the table in state 1.
    if (lead_in_complete(at, marker)) now = kReadTheBlock;
    at = search = marker + 2;
  }
  next_ = at;
  state = now;
  return now == kReadTheBlock;
}

const TapeBlock* BlockScanner::read_block() {
  TapeBlock& block = block_;
  if (usable() >= kLongestBlockRest) {
    // All of it is buffered: the payload is handed over where it lies.
    next_ = block_at(next_, block);
    return &block;
  }
  std::uint8_t header[2];
  read_bytes(header, sizeof header, Step::read_header);
  block.type = header[0];
  block.length = header[1] == 0 ? kLongestPayload : header[1];
  read_bytes(payload_.data(), block.length, Step::read_payload);
  block.payload = payload_.data();
  read_bytes(&block.trailer, 1, Step::read_trailer);
  return &block;
}

const TapeBlock* BlockScanner::search_next_block() {
  int state = 1;
  for (;;) {
    if (scan_buffered(state)) return read_block();
    // The buffer is used up: this state's own scan read refills it, or meets the end or the limit.
    const int byte = scan_read(scan_step(state));
    if (byte < 0) return nullptr;
    state = next_state(state, static_cast<std::uint8_t>(byte));
    if (state == kReadTheBlock) return read_block();
  }
}

}  // namespace vespalun
