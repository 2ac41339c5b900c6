// The search for a block's marker.
//
// Only a 0x01 after three 0xFF (a marker byte) can be met in scan4, and only a 0x3C right after
// a marker byte met in scan4 ends the marker. A marker byte is met in scan4 unless the byte
// before its three 0xFF is itself a marker byte met in scan4, for then scan5 takes the first
// 0xFF: so met(n) = marker(n) and not met(n - 4), the answer alternating along runs of exactly
// FF FF FF 01 back to back (a chain) and settled where a chain starts. For instance, from scan1
// at 0:
//
//   at     0  1  2  3  4  5  6  7  8  9  10 11 12
//   byte   FF FF FF 01 FF FF FF 01 FF FF FF 01 3C
//   state  1  2  3  4  5  1  2  3  1  2  3  4  5     (met by the byte)
//
// The marker bytes are 3, 7 and 11, a chain that starts at 3: 3 is met in scan4, 7 is not, 11
// is, so 12 ends a block. One run more in front of 0 would turn it down.
//
// The bulk of the bytes is looked at 64 at a time (a window), as masks of its 0xFF, 0x01 and
// 0x3C bytes (bit n for byte n), each window carrying its masks into the next. The marker bytes
// are the 0x01 bits with 0xFF bits one, two and three places before; those met in scan4 are the
// starts of chains, then every other link of each chain, found by doubling: from each one met,
// eight places on where the chain goes on, then sixteen, then thirty-two. Where a window holds
// no chain, every marker byte is met. The 0x3C bits right after the met bits end blocks.
//
// A window without a 0x3C right after a 0x01, and without two 0x01 four places apart (its four
// bytes before looked at too), needs no masks: no block ends in it, it holds no chain, so each of
// its marker bytes is met, and the window after it takes its last bits alone. Nor does a window
// whose every byte is the one four places before, after a window that was so too: from sixteen
// bytes into such a stretch every mask repeats every eight bytes (met alternates along the
// chain), so a window ends as the one before it, and no block ends there (FF FF FF 01 3C does not
// repeat every four bytes). The same holds for a period p of up to 60 bytes (a chain, then a
// marker turned down): where each byte from four before a window is the one p places before,
// and the last four met bits of the window before, which ended no block, are those p places back,
// every mask repeats every p bytes from there, so the window ends no block either. The period
// is a guess from the last two chain starts of the window before; the bytes are compared.
//
// The state at the end of the windows follows from the last window's masks and the bytes there;
// what is left short of a window goes a byte at a time. Nothing is ever looked at twice, and the
// state that a range of bytes ends in carries on into the next, a buffer refill included.
//
// This file is the algorithm alone, a template over the loops that make the masks: each file that
// builds a kind of loops includes it and instantiates find_marker_with for them, the AVX2 one
// under that target, so that one source gives every kind. Everything here has internal linkage,
// so that no code built for one target stands in for another's at link time.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "conversion/marker_search.h"

namespace vespalun {
namespace {

constexpr int kLeadIn = 3;         // the 0xFF bytes before a marker byte
constexpr int kRun = kLeadIn + 1;  // FF FF FF 01: a chain's step

// Bit n: bit n - by of now, or of before's last bits where n < by.
constexpr std::uint64_t shifted(std::uint64_t now, std::uint64_t before, int by) {
  return now << by | before >> (64 - by);
}

// What a window hands on to the next: its 0xFF bits, its marker bytes and those met in scan4.
// Before the first, none: the table stands in scan1 there.
struct Carry {
  std::uint64_t lead_in = 0;
  std::uint64_t marker = 0;
  std::uint64_t met = 0;
};

std::uint64_t marker_bytes(const WindowMasks& masks, std::uint64_t lead_in_before) {
  return masks.marker_first & shifted(masks.lead_in, lead_in_before, 1) &
         shifted(masks.lead_in, lead_in_before, 2) & shifted(masks.lead_in, lead_in_before, 3);
}

// The marker bytes met in scan4: met(n) = marker(n) and not met(n - 4).
std::uint64_t met_in_scan4(std::uint64_t marker, const Carry& before) {
  const std::uint64_t run_before = shifted(marker, before.marker, kRun);  // marker(n - 4)
  const std::uint64_t linked = marker & run_before;
  if (linked == 0) return marker;
  // The first marker bytes of the window's chains: met where they start a chain, or where the
  // window before left the byte a run back unmet; else the next one is.
  constexpr std::uint64_t kFirstRun = (std::uint64_t{1} << kRun) - 1;
  const std::uint64_t met_run_before = before.met >> (64 - kRun);  // met(n - 4), n < 4
  std::uint64_t met = (marker & ~run_before) | (linked & kFirstRun & ~met_run_before) |
                      (marker & (linked & met_run_before) << kRun);
  // Then every other link on: 8 places, 16, 32.
  std::uint64_t goes_on = linked;  // met(n - 8) gives met(n)
  for (int by = 2 * kRun; by < 64; by *= 2) {
    met |= met << by & goes_on;
    goes_on &= goes_on << by;
  }
  return met;
}

// The carry of a window looked at only for its pairs: no chain in it, so each marker byte is
// met. Only its last bits are used, which need nothing from the window before it.
Carry carry_of_passed(const WindowMasks& masks) {
  const std::uint64_t marker = marker_bytes(masks, 0);
  return {masks.lead_in, marker, marker};
}

// A period of the window's bytes worth trying, from the last two marker bytes that start chains
// in it (a marker byte alone is a chain of one): 0 for none. Only a guess: whether the bytes
// repeat is looked at before anything is passed over.
int period_of(const Carry& carry) {
  const std::uint64_t starts = carry.marker & ~(carry.marker << kRun);
  if (std::popcount(starts) < 2) return 0;
  const int last = 63 - std::countl_zero(starts);
  const int before = 63 - std::countl_zero(starts & ~(std::uint64_t{1} << last));
  const int period = last - before;
  // The bytes met in scan4 must repeat too: those of the four last bytes, as the period before.
  if (period > kLongestPeriod || ((carry.met >> 60 ^ carry.met >> (60 - period)) & 0xF) != 0)
    return 0;
  return period;
}

// The masks of a stretch of period `period` that the window ending in `last` began, `shift`
// bits on from there: its last period bits, turned by shift, then repeated.
std::uint64_t repeated(std::uint64_t last, int period, int shift) {
  const std::uint64_t bits = (std::uint64_t{1} << period) - 1;
  const std::uint64_t tail = last >> (64 - period);
  std::uint64_t mask = (tail >> shift | tail << (period - shift)) & bits;
  for (int by = period; by < 64; by *= 2) mask |= mask << by;
  return mask;
}

// The state at the end of a window, from its carry and its last byte.
ScanState state_after(const std::uint8_t* window_end, const Carry& last) {
  const std::uint8_t byte = window_end[-1];
  if (byte == kMarkerFirst) return last.met >> 63 != 0 ? ScanState::scan5 : ScanState::scan1;
  if (byte != kLeadInByte) return ScanState::scan1;  // a 0x3C that ended no block included
  const int run = std::countl_one(last.lead_in);     // the 0xFF bytes at the end
  if (run >= kRun) return ScanState::scan4;
  // After a marker byte met in scan4, scan5 takes the first 0xFF.
  static constexpr ScanState kAfterLeadIn[] = {ScanState::scan1, ScanState::scan2, ScanState::scan3,
                                        ScanState::scan4};
  const bool after_met = (last.met >> (63 - run) & 1) != 0;
  return kAfterLeadIn[after_met ? run - 1 : run];
}

// The table a byte at a time (a lead-in at once) from state at `at`, until the marker completes,
// or the end, or (where until_scan1) it stands in scan1.
template <typename Loops>
SearchEnd walk(const std::uint8_t* at, const std::uint8_t* end, ScanState state, bool until_scan1) {
  while (at < end && state != ScanState::read_the_block) {
    if (until_scan1 && state == ScanState::scan1) break;
    if (state == ScanState::scan4) {
      at = Loops::end_of_lead_in(at, end);
      if (at == end) break;
    }
    state = next_state(state, *at++);
  }
  return {at, state};
}

// The ends of blocks in a window looked at whole, from the carry of the window before, which
// becomes this window's.
template <typename Loops>
std::uint64_t block_ends(const std::uint8_t* window, Carry& carry) {
  const WindowMasks masks = Loops::masks_of(window);
  const std::uint64_t marker = marker_bytes(masks, carry.lead_in);
  const std::uint64_t met = met_in_scan4(marker, carry);
  const std::uint64_t ends = masks.marker_second & shifted(met, carry.met, 1);
  carry = {masks.lead_in, marker, met};
  return ends;
}

// The windows after the first, which ended no block, from the window just looked at whole, in
// a function of its own: the first window most often ends the search, and its call is then spared
// the saving of all that this one keeps in registers.
template <typename Loops>
[[gnu::flatten, gnu::noinline]] SearchEnd find_marker_after(const std::uint8_t* first,
                                                            const std::uint8_t* window,
                                                            const std::uint8_t* end, Carry carry) {
  for (;;) {
    window += kWindow;
    const int period = period_of(carry);
    if (period != 0 && end - window >= kWindow && Loops::repeats_every(window, period)) {
      // Marker bytes that come back every period bytes, those met in scan4 with them: each
      // window whose bytes repeat the period before, from four bytes before it, holds the masks
      // of the one period bytes before it, and so ends no block.
      const int step = kWindow % period;
      int shift = 0;  // how far the last window passed over is turned from the carry's
      for (window += kWindow; end - window >= kWindow && Loops::repeats_every(window, period);
           window += kWindow) {
        shift += step;
        if (shift >= period) shift -= period;
      }
      carry = {repeated(carry.lead_in, period, shift), repeated(carry.marker, period, shift),
               repeated(carry.met, period, shift)};
    } else if (carry.met == carry.marker) {
      const std::uint8_t* const passed_from = window;
      while (end - window >= kWindow && !Loops::needs_masks(window)) window += kWindow;
      if (window != passed_from) carry = carry_of_passed(Loops::masks_of(window - kWindow));
    } else if (window - kWindow != first && Loops::repeats_every_run(window - kWindow)) {
      // A chain that runs on unbroken: windows that repeat every run, after one that did,
      // hand on the carry that they are given and end no block.
      while (end - window >= kWindow && Loops::repeats_every_run(window)) window += kWindow;
    }
    // After any other window that holds a chain, the next one without asking: the chain most
    // likely goes on.
    if (end - window < kWindow) break;
    const std::uint64_t ends = block_ends<Loops>(window, carry);
    if (ends != 0) return {window + std::countr_zero(ends) + 1, ScanState::read_the_block};
  }
  return walk<Loops>(window, end, state_after(window, carry), false);
}

// Flattened, so that the loops and the steps above are inlined in the window loops.
template <typename Loops>
[[gnu::flatten]] SearchEnd find_marker_with(const std::uint8_t* at, const std::uint8_t* end,
                                            ScanState state) {
  // Any state but the first settles within one byte, or one lead-in.
  const SearchEnd settled = walk<Loops>(at, end, state, true);
  if (settled.state != ScanState::scan1) return settled;
  const std::uint8_t* const first = settled.at;  // the table stands in scan1 here
  if (end - first < kWindow) return walk<Loops>(first, end, ScanState::scan1, false);
  // The first window is looked at whole: the pairs of the others read their four bytes before.
  Carry carry;
  const std::uint64_t ends = block_ends<Loops>(first, carry);
  if (ends != 0) return {first + std::countr_zero(ends) + 1, ScanState::read_the_block};
  return find_marker_after<Loops>(first, first, end, carry);
}

}  // namespace
}  // namespace vespalun
