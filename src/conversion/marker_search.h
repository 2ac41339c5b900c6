#pragma once

// Where a block's marker completes in a range of buffered bytes: the scan's state table run over
// them, without walking it byte by byte. How and why: the top of marker_search_algorithm.h.

#include <cstddef>
#include <cstdint>

namespace vespalun {

inline constexpr std::uint8_t kLeadInByte = 0xFF;
inline constexpr std::uint8_t kMarkerFirst = 0x01;
inline constexpr std::uint8_t kMarkerSecond = 0x3C;

// The states of the scan, each named for the read it makes.
enum class ScanState {
  read_the_block = 0,  // the marker is complete
  scan1 = 1,           // looking for the first 0xFF
  scan2 = 2,           // the second 0xFF
  scan3 = 3,           // the third 0xFF
  scan4 = 4,           // in the lead-in: 0xFF, or the marker's 0x01
  scan5 = 5,           // after the 0x01: its 0x3C
};

// The state table: where byte b leads from state.
constexpr ScanState next_state(ScanState state, std::uint8_t b) {
  switch (state) {
    case ScanState::scan1:
      return b == kLeadInByte ? ScanState::scan2 : ScanState::scan1;
    case ScanState::scan2:
      return b == kLeadInByte ? ScanState::scan3 : ScanState::scan1;
    case ScanState::scan3:
      return b == kLeadInByte ? ScanState::scan4 : ScanState::scan1;
    case ScanState::scan4:
      return b == kLeadInByte    ? ScanState::scan4
             : b == kMarkerFirst ? ScanState::scan5
                                 : ScanState::scan1;
    default:
      return b == kMarkerSecond ? ScanState::read_the_block : ScanState::scan1;
  }
}

// Which loops do the bulk work: the plain ones, which define the answers and which every
// machine builds, SSE2's where the processor has it, or AVX2's, built beside them on x86-64 and
// taken where the processor running the program has AVX2. All give the same answers.
enum class SearchLoops { plain, sse2, avx2 };
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VESPALUN_AVX2_LOOPS 1
inline constexpr SearchLoops kBuiltLoops[] = {SearchLoops::plain, SearchLoops::sse2,
                                              SearchLoops::avx2};
#elif defined(__SSE2__)
inline constexpr SearchLoops kBuiltLoops[] = {SearchLoops::plain, SearchLoops::sse2};
#else
inline constexpr SearchLoops kBuiltLoops[] = {SearchLoops::plain};
#endif

// Whether loops are built and this processor runs them.
bool runs_here(SearchLoops loops);
// The fastest loops that this processor runs.
SearchLoops fastest_loops();
const char* name_of(SearchLoops loops);

struct SearchEnd {
  const std::uint8_t* at;
  ScanState state;
};

// The search, its loops chosen once.
struct MarkerSearch {
  // The table run from state at `at` over [at, end): where the marker completes (the byte after
  // its 0x3C, in read_the_block), or end and the state there.
  SearchEnd (*find_marker)(const std::uint8_t* at, const std::uint8_t* end, ScanState state);
  // The first byte from at on that is not 0xFF, or end.
  const std::uint8_t* (*end_of_lead_in)(const std::uint8_t* at, const std::uint8_t* end);
};

// Loops that this processor does not run give way to the fastest ones that it does.
MarkerSearch marker_search(SearchLoops loops);

// The bulk search reads 64 bytes at a time into masks: bit n of each stands for byte n of the
// window.
inline constexpr std::ptrdiff_t kWindow = 64;
// The longest period of bytes that the search passes over, a window at a time.
inline constexpr int kLongestPeriod = 60;

struct WindowMasks {
  std::uint64_t lead_in = 0;        // 0xFF
  std::uint64_t marker_first = 0;   // 0x01
  std::uint64_t marker_second = 0;  // 0x3C
  bool operator==(const WindowMasks&) const = default;
};

// The loops themselves, for the tests, which hold the fast ones against the plain ones window by
// window.
struct WindowLoops {
  WindowMasks (*masks_of)(const std::uint8_t* window);
  // Whether the window holds a 0x3C right after a 0x01, or two 0x01 four places apart:
  // window[-4] to window[-1] are read too.
  bool (*needs_masks)(const std::uint8_t* window);
  // Whether each byte of the window is the one four places before: window[-4] on is read.
  bool (*repeats_every_run)(const std::uint8_t* window);
  // Whether each byte from window[-4] to the window's end is the one `period` places before (1 to
  // kLongestPeriod): window[-4 - period] on is read.
  bool (*repeats_every)(const std::uint8_t* window, int period);
  const std::uint8_t* (*end_of_lead_in)(const std::uint8_t* at, const std::uint8_t* end);
};

// The loops asked for, which this processor must run (runs_here).
WindowLoops window_loops(SearchLoops loops);

#if defined(VESPALUN_AVX2_LOOPS)
// marker_search_avx2.cpp's, built for AVX2: called only where runs_here says so.
WindowLoops avx2_window_loops();
MarkerSearch avx2_marker_search();
#endif

}  // namespace vespalun
