// The plain and SSE2 loops of the marker search, and the choice of loops; the search itself is
// marker_search_algorithm.h, instantiated here for both.

#include "conversion/marker_search.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "conversion/marker_search_algorithm.h"

namespace vespalun {

namespace {

// Each loop set answers the same questions about a window of bytes: where the lead-in and marker
// bytes stand, whether exact masks are worth building, whether the bytes repeat, and where a
// lead-in ends. PlainLoops works in portable C++ and Sse2Loops must give the same answers sixteen
// bytes at a time, since the search template is instantiated with either. runs_here decides what
// this build and processor can execute; marker_search relies on it before handing out function
// pointers, while window_loops hands out the single loops as asked.
struct PlainLoops {
  static WindowMasks masks_of(const std::uint8_t* window) {
    WindowMasks masks;
    for (int i = 0; i < kWindow; ++i) {
      // Bit i stands for window[i], so the lowest set bit of a mask is the earliest match.
      const std::uint64_t bit = std::uint64_t{1} << i;
      if (window[i] == kLeadInByte) masks.lead_in |= bit;
      if (window[i] == kMarkerFirst) masks.marker_first |= bit;
      if (window[i] == kMarkerSecond) masks.marker_second |= bit;
    }
    return masks;
  }

  // Looks back as far as window[-4], so four bytes before the window must be readable. A pair
  // split across the window's start is found, one whose first byte is the window's last is not.
  static bool needs_masks(const std::uint8_t* window) {
    for (int at = 0; at < kWindow; ++at) {
      if (window[at] == kMarkerSecond && window[at - 1] == kMarkerFirst) return true;
      if (window[at] == kMarkerFirst && window[at - 4] == kMarkerFirst) return true;
    }
    return false;
  }

  // Comparing each byte with the one four back chains through the window: true means it only
  // continues the four bytes before it.
  static bool repeats_every_run(const std::uint8_t* window) {
    for (int at = 0; at < kWindow; ++at) {
      if (window[at] != window[at - 4]) return false;
    }
    return true;
  }

  // Starts four bytes early, so period + 4 bytes before the window must be readable.
  static bool repeats_every(const std::uint8_t* window, int period) {
    for (int at = -4; at < kWindow; ++at) {
      if (window[at] != window[at - period]) return false;
    }
    return true;
  }

  // Eight bytes at a time.
  static const std::uint8_t* end_of_lead_in(const std::uint8_t* at, const std::uint8_t* end) {
    while (end - at >= 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, at, sizeof word);
      const std::uint64_t others = ~word;  // non-zero in each byte that is not 0xFF
      if (others != 0) {
        // The first byte in memory is the word's lowest on a little-endian machine and its highest
        // on a big-endian one. For FF FF 41, the inverted 41 is BE, whose lowest set bit is 1: 17
        // zeros are counted, and 17 / 8 gives offset 2.
        const int bit = std::endian::native == std::endian::little ? std::countr_zero(others)
                                                                   : std::countl_zero(others);
        return at + bit / 8;
      }
      at += sizeof word;
    }
    while (at < end && *at == kLeadInByte) ++at;
    return at;
  }
};

#if defined(__SSE2__)
struct Sse2Loops {
  static WindowMasks masks_of(const std::uint8_t* window) {
    const __m128i lead_in = _mm_set1_epi8(static_cast<char>(kLeadInByte));
    const __m128i marker_first = _mm_set1_epi8(static_cast<char>(kMarkerFirst));
    const __m128i marker_second = _mm_set1_epi8(static_cast<char>(kMarkerSecond));
    const auto bits = [](__m128i found, int shift) {
      // Widened to 64 bits before shifting, as the last block's shift of 48 would not fit an int.
      return std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(found))} << shift;
    };
    WindowMasks masks;
    for (int i = 0; i < 4; ++i) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(window + 16 * i));
      masks.lead_in |= bits(_mm_cmpeq_epi8(bytes, lead_in), 16 * i);
      masks.marker_first |= bits(_mm_cmpeq_epi8(bytes, marker_first), 16 * i);
      masks.marker_second |= bits(_mm_cmpeq_epi8(bytes, marker_second), 16 * i);
    }
    return masks;
  }

  static bool needs_masks(const std::uint8_t* window) {
    const __m128i marker_first = _mm_set1_epi8(static_cast<char>(kMarkerFirst));
    const __m128i marker_second = _mm_set1_epi8(static_cast<char>(kMarkerSecond));
    const auto load = [&](int at) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(window + at));
    };
    // Gathers hits from all blocks and tests once at the end, with no early exit as in the plain
    // loop.
    __m128i found = _mm_setzero_si128();
    for (int at = 0; at < kWindow; at += 16) {
      const __m128i first = _mm_cmpeq_epi8(load(at), marker_first);
      const __m128i pair = _mm_and_si128(_mm_cmpeq_epi8(load(at - 1), marker_first),
                                         _mm_cmpeq_epi8(load(at), marker_second));
      const __m128i link = _mm_and_si128(_mm_cmpeq_epi8(load(at - 4), marker_first), first);
      found = _mm_or_si128(found, _mm_or_si128(pair, link));
    }
    return _mm_movemask_epi8(found) != 0;
  }

  static bool repeats_every_run(const std::uint8_t* window) {
    const auto load = [&](int at) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(window + at));
    };
    // Starts as all ones; a single mismatch clears its lane for good, so only a full 0xFFFF means
    // every comparison held.
    __m128i same = _mm_set1_epi8(-1);
    for (int at = 0; at < kWindow; at += 16)
      same = _mm_and_si128(same, _mm_cmpeq_epi8(load(at), load(at - 4)));
    return _mm_movemask_epi8(same) == 0xFFFF;
  }

  static bool repeats_every(const std::uint8_t* window, int period) {
    const auto load = [&](int at) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(window + at));
    };
    __m128i same = _mm_set1_epi8(-1);
    // The loads cover -4 to 59 in four steps. The last starts at 48, not 60, overlapping the one
    // before so that nothing past byte 63 is read.
    for (const int at : {-4, 12, 28, 44, 48})
      same = _mm_and_si128(same, _mm_cmpeq_epi8(load(at), load(at - period)));
    return _mm_movemask_epi8(same) == 0xFFFF;
  }

  // Sixteen bytes at a time, then eight.
  static const std::uint8_t* end_of_lead_in(const std::uint8_t* at, const std::uint8_t* end) {
    const __m128i lead_in = _mm_set1_epi8(static_cast<char>(kLeadInByte));
    while (end - at >= 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      const auto same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, lead_in)));
      // Bit i is set where byte i is a lead-in byte, so the run of low ones is the offset: FF FF
      // FF 41 gives 3.
      if (same != 0xFFFF) return at + std::countr_one(same);
      at += 16;
    }
    // Fewer than sixteen bytes remain, which the plain loop ends without reading past end.
    return PlainLoops::end_of_lead_in(at, end);
  }
};
#endif

}  // namespace

// SSE2 is settled when compiling, AVX2 also by asking the processor at run time.
bool runs_here(SearchLoops loops) {
  switch (loops) {
    case SearchLoops::plain:
      return true;
    case SearchLoops::sse2:
#if defined(__SSE2__)
      return true;
#else
      return false;
#endif
    case SearchLoops::avx2:
#if defined(VESPALUN_AVX2_LOOPS)
      // tzcnt as well: the AVX2 build counts bits with it.
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
             __builtin_cpu_supports("bmi2");
#else
      return false;
#endif
  }
  return false;
}

SearchLoops fastest_loops() {
  // Tried from fastest to slowest, so the first that runs is the answer.
  for (const SearchLoops loops : {SearchLoops::avx2, SearchLoops::sse2}) {
    if (runs_here(loops)) return loops;
  }
  return SearchLoops::plain;
}

const char* name_of(SearchLoops loops) {
  // Indexed by the enumerator's value, so the names must keep the order of SearchLoops.
  constexpr const char* kNames[] = {"plain", "SSE2", "AVX2"};
  return kNames[static_cast<int>(loops)];
}

// Does not consult runs_here: a caller must do so before calling the AVX2 loops. Loops not built
// in come back as the plain ones.
WindowLoops window_loops(SearchLoops loops) {
#if defined(VESPALUN_AVX2_LOOPS)
  if (loops == SearchLoops::avx2) return avx2_window_loops();
#endif
#if defined(__SSE2__)
  if (loops == SearchLoops::sse2)
    return {Sse2Loops::masks_of, Sse2Loops::needs_masks, Sse2Loops::repeats_every_run,
            Sse2Loops::repeats_every, Sse2Loops::end_of_lead_in};
#endif
  // Keeps the parameter used when neither branch above is compiled.
  static_cast<void>(loops);
  return {PlainLoops::masks_of, PlainLoops::needs_masks, PlainLoops::repeats_every_run,
          PlainLoops::repeats_every, PlainLoops::end_of_lead_in};
}

MarkerSearch marker_search(SearchLoops loops) {
  // A choice that cannot run is replaced by the fastest that can, not simply by plain: AVX2 asked
  // of a processor without BMI2 becomes SSE2 where that is built in.
  if (!runs_here(loops)) loops = fastest_loops();
#if defined(VESPALUN_AVX2_LOOPS)
  if (loops == SearchLoops::avx2) return avx2_marker_search();
#endif
#if defined(__SSE2__)
  if (loops == SearchLoops::sse2) return {find_marker_with<Sse2Loops>, Sse2Loops::end_of_lead_in};
#endif
  return {find_marker_with<PlainLoops>, PlainLoops::end_of_lead_in};
}

}  // namespace vespalun
