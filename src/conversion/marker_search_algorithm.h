// The search for a block's marker.
//
// Only FF FF FF 01 3C (a candidate) can end in the marker, and whether one does depends only on
// the bytes before it back to the last place where the table stood in its first state (scan1):
// its three 0xFF reach scan4 unless the byte before them is a 0x01 that was itself met in scan4,
// for then scan5 takes their first 0xFF. Whether that 0x01 was met in scan4 is the same question
// one run further back, so the answer alternates over runs of exactly FF FF FF 01 back to back,
// and is settled at the first run that is not one, or at that place in scan1: the walk back
// never passes it. For instance, from scan1 at 0:
//
//   at     0  1  2  3  4  5  6  7  8  9  10 11 12
//   byte   FF FF FF 01 FF FF FF 01 FF FF FF 01 3C
//   state  1  2  3  4  5  1  2  3  1  2  3  4  5     (met by the byte)
//
// The 0x01 at 3 is met in scan4, so the one at 7 is not, so the one at 11 is: 12 ends a block.
// One run more in front of 0 would turn it down; so would the table standing in scan1 at 4
// (that run would then be the first, met in scan4), whatever came before 4.
//
// The bulk of the bytes is looked at 64 at a time (a window), as masks of its 0xFF, 0x01 and
// 0x3C bytes. In masks, a 0x01 after three 0xFF is a marker byte, and a 0x3C after a marker byte
// ends a candidate. A candidate whose marker byte is not one run after another marker byte is a
// block; one that is, but not two runs after a third, is turned down; only the others, runs of
// exactly FF FF FF 01 back to back, are walked back (lead_in_complete). In the example, the
// candidate ends at 12, with marker bytes at 11, 7 (one run back) and 3 (two runs back): walked.
// A window without a 01 3C, after one without a candidate, is only looked at for its 01 3C pairs:
// it holds no candidate's end, and the window after it needs only its last bits.
//
// This file is the algorithm alone, a template over the loops that make the masks: each file that
// builds a kind of loops includes it and instantiates find_marker_with for them, the AVX2 one
// under that target, so that one source gives every kind. Everything here has internal linkage,
// so that no code built for one target stands in for another's at link time.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "conversion/marker_search.h"

namespace vespalun {
namespace {

constexpr int kLeadIn = 3;                       // the 0xFF bytes of a candidate
constexpr int kRun = kLeadIn + 1;                // FF FF FF 01
constexpr std::ptrdiff_t kCandidate = kRun + 1;  // FF FF FF 01 3C

// The first place in [at, end - kCandidate] where a candidate starts, or nothing.
const std::uint8_t* find_candidate(const std::uint8_t* at, const std::uint8_t* end) {
  while (end - at >= kCandidate) {
    // A candidate's last byte is its 0x3C.
    const auto* found = static_cast<const std::uint8_t*>(std::memchr(
        at + kRun, kMarkerSecond, static_cast<std::size_t>(end - at - kRun)));
    if (found == nullptr) return nullptr;
    const std::uint8_t* const place = found - kRun;
    if (place[0] == kLeadInByte && place[1] == kLeadInByte && place[2] == kLeadInByte &&
        place[3] == kMarkerFirst)
      return place;
    at = place + 1;
  }
  return nullptr;
}

bool has_lead_in_before(const std::uint8_t* from, const std::uint8_t* marker) {
  return marker - from >= kLeadIn && marker[-1] == kLeadInByte && marker[-2] == kLeadInByte &&
         marker[-3] == kLeadInByte;
}

// Whether the table stands in scan4 at marker, a 0x01 after at least three 0xFF at or after
// from, having stood in scan1 at from with no block on the way.
bool lead_in_complete(const std::uint8_t* from, const std::uint8_t* marker) {
  // An even number of runs in a row leaves the answer as it was: they are passed sixteen at a
  // time, or four.
  static constexpr auto kRuns = [] {
    std::array<std::uint8_t, 16 * kRun> runs{};
    for (std::size_t i = 0; i < runs.size(); ++i)
      runs[i] = i % kRun == kLeadIn ? kMarkerFirst : kLeadInByte;
    return runs;
  }();
  constexpr std::ptrdiff_t kSixteenRuns = 16 * kRun;
  constexpr std::ptrdiff_t kFourRuns = 4 * kRun;
  bool complete = true;
  // run_end: a 0x01 with three 0xFF before it, all at or after from.
  for (const std::uint8_t* run_end = marker;;) {
    while (run_end - from >= kSixteenRuns + kLeadIn &&
           std::memcmp(run_end - kLeadIn - kSixteenRuns, kRuns.data(), kSixteenRuns) == 0)
      run_end -= kSixteenRuns;
    while (run_end - from >= kFourRuns + kLeadIn &&
           std::memcmp(run_end - kLeadIn - kFourRuns, kRuns.data(), kFourRuns) == 0)
      run_end -= kFourRuns;
    // The byte before this run's 0xFF, at or after from unless they start at from.
    if (run_end - kLeadIn == from || run_end[-kRun] != kMarkerFirst) return complete;
    const std::uint8_t* const before = run_end - kRun;
    if (!has_lead_in_before(from, before)) return complete;
    run_end = before;
    complete = !complete;
  }
}

// The state after the bytes [from, end), from scan1 at from with no block among them.
ScanState state_at_end(const std::uint8_t* from, const std::uint8_t* end) {
  // Where 0 to 3 bytes 0xFF lead from scan1.
  constexpr ScanState kAfterLeadIn[] = {ScanState::scan1, ScanState::scan2, ScanState::scan3,
                                        ScanState::scan4};
  const auto met_in_scan4 = [&](const std::uint8_t* marker) {
    return has_lead_in_before(from, marker) && lead_in_complete(from, marker);
  };
  if (end == from) return ScanState::scan1;
  if (end[-1] == kMarkerFirst) return met_in_scan4(end - 1) ? ScanState::scan5 : ScanState::scan1;
  if (end[-1] != kLeadInByte) return ScanState::scan1;
  int run = 1;  // of the 0xFF bytes at the end, up to four
  while (run < kRun && end - from >= run + 1 && end[-run - 1] == kLeadInByte) ++run;
  if (run == kRun) return ScanState::scan4;
  const std::uint8_t* const run_start = end - run;
  // After a 0x01 met in scan4, the first 0xFF is taken by scan5.
  const bool after_marker_byte =
      run_start > from && run_start[-1] == kMarkerFirst && met_in_scan4(run_start - 1);
  return kAfterLeadIn[after_marker_byte ? run - 1 : run];
}

// Looks through whole windows from `from`, where the table stands in scan1, for the marker of a
// block: returns the byte after it, or nothing, with `rest` the first place where a candidate
// may still start. Flattened: otherwise g++ 12 spends an instruction more on each window.
template <typename Loops>
[[gnu::flatten]] const std::uint8_t* search_windows(const std::uint8_t* from, const std::uint8_t* end,
                                   const std::uint8_t*& rest) {
  const auto shifted = [](std::uint64_t now, std::uint64_t before, int by) {
    return now << by | before >> (64 - by);  // bit n: byte n - by
  };
  const auto marker_bytes = [&](const WindowMasks& masks, std::uint64_t lead_in_before) {
    return masks.marker_first & shifted(masks.lead_in, lead_in_before, 1) &
           shifted(masks.lead_in, lead_in_before, 2) & shifted(masks.lead_in, lead_in_before, 3);
  };
  // Bit n of a candidate's end: its 0x3C at n, its marker byte at n - 1, and the marker bytes
  // one and two runs further back.
  constexpr int kToMarkerByte = 1;
  constexpr int kToRunBefore = kToMarkerByte + kRun;
  constexpr int kToTwoRunsBefore = kToMarkerByte + 2 * kRun;
  // The bits of the window before; before `from`, none.
  std::uint64_t lead_in_before = 0;
  std::uint64_t marker_before = 0;
  bool have_before = true;
  bool had_ends = true;
  const std::uint8_t* window = from;
  // A window is read whole where it holds the 0x3C of a 01 3C, or follows one with a candidate;
  // the first always, so that every window passed over, and every window[-1] that
  // has_marker_pair reads, lies at or after from.
  for (; end - window >= kWindow; window += kWindow) {
    if (!had_ends && !Loops::has_marker_pair(window)) {
      have_before = false;
      continue;
    }
    if (!have_before) {
      // The window before was passed over; its last bits are all that is needed of it.
      const WindowMasks earlier = Loops::masks_of(window - kWindow);
      lead_in_before = earlier.lead_in;
      marker_before = marker_bytes(earlier, 0);
    }
    const WindowMasks masks = Loops::masks_of(window);
    const std::uint64_t marker = marker_bytes(masks, lead_in_before);
    const std::uint64_t ends = masks.marker_second & shifted(marker, marker_before, kToMarkerByte);
    had_ends = ends != 0;
    if (ends != 0) {
      const std::uint64_t run_before = shifted(marker, marker_before, kToRunBefore);
      const std::uint64_t two_runs_before = shifted(marker, marker_before, kToTwoRunsBefore);
      // A block, or one that the masks cannot settle; the others are turned down.
      for (std::uint64_t open = ends & ~(run_before & ~two_runs_before); open != 0;
           open &= open - 1) {
        const int bit = std::countr_zero(open);
        const std::uint8_t* const marker_end = window + bit;
        if ((run_before >> bit & 1) == 0 || lead_in_complete(from, marker_end - 1))
          return marker_end + 1;
      }
    }
    lead_in_before = masks.lead_in;
    marker_before = marker;
    have_before = true;
  }
  // A candidate that starts in the last kCandidate - 1 bytes looked at ends beyond them.
  rest = window - from >= kCandidate - 1 ? window - (kCandidate - 1) : from;
  return nullptr;
}

template <typename Loops>
SearchEnd find_marker_with(const std::uint8_t* at, const std::uint8_t* end, ScanState state) {
  // Any state but the first settles within one byte, or one lead-in.
  while (at < end && state != ScanState::scan1 && state != ScanState::read_the_block) {
    if (state == ScanState::scan4) at = Loops::end_of_lead_in(at, end);
    if (at < end) state = next_state(state, *at++);
  }
  if (state != ScanState::scan1) return {at, state};
  // From here on, the table stands in scan1 at `at`: no candidate before the first one found
  // ends a block, and each byte that is neither 0xFF nor 0x01 puts it back there.
  const std::uint8_t* search = at;  // the first place not yet looked at
  if (const std::uint8_t* const block = search_windows<Loops>(at, end, search))
    return {block, ScanState::read_the_block};
  // What is left short of a window, near the end, one candidate at a time.
  for (;;) {
    const std::uint8_t* const candidate = find_candidate(search, end);
    if (candidate == nullptr) return {end, state_at_end(at, end)};
    const std::uint8_t* const marker = candidate + kLeadIn;  // its 0x01
    const std::uint8_t* const after = marker + 2;
    if (lead_in_complete(at, marker)) return {after, ScanState::read_the_block};
    // Turned down: its 0x01 and 0x3C leave the table in scan1.
    at = search = after;
  }
}

}  // namespace
}  // namespace vespalun
