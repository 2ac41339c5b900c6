// The marker search built a second time, for processors with AVX2: the same algorithm as the
// plain and SSE2 loops (marker_search_algorithm.h), over loops that look at 32 bytes at a time,
// every function of this file compiled for that target. Nothing here runs unless runs_here says
// the processor has it. Every header that the algorithm needs is included before the target is
// set, so that none of their functions is built for it.

#include "conversion/marker_search.h"

#if defined(VESPALUN_AVX2_LOOPS)

#include <immintrin.h>

#include <bit>
#include <cstddef>
#include <cstdint>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,bmi,bmi2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,bmi,bmi2")
#endif

#include "conversion/marker_search_algorithm.h"

namespace vespalun {
namespace {

__m256i load(const std::uint8_t* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

__m256i same(__m256i bytes, std::uint8_t b) {
  return _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(static_cast<char>(b)));
}

std::uint64_t bits(__m256i found) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(found));
}

struct Avx2Loops {
  static WindowMasks masks_of(const std::uint8_t* window) {
    const __m256i low = load(window);
    const __m256i high = load(window + 32);
    WindowMasks masks;
    masks.lead_in = bits(same(low, kLeadInByte)) | bits(same(high, kLeadInByte)) << 32;
    masks.marker_first = bits(same(low, kMarkerFirst)) | bits(same(high, kMarkerFirst)) << 32;
    masks.marker_second =
        bits(same(low, kMarkerSecond)) | bits(same(high, kMarkerSecond)) << 32;
    return masks;
  }

  static bool needs_masks(const std::uint8_t* window) {
    const auto found = [&](int at) {
      const __m256i bytes = load(window + at);
      const __m256i pair = _mm256_and_si256(same(load(window + at - 1), kMarkerFirst),
                                            same(bytes, kMarkerSecond));
      const __m256i link = _mm256_and_si256(same(load(window + at - 4), kMarkerFirst),
                                            same(bytes, kMarkerFirst));
      return _mm256_or_si256(pair, link);
    };
    const __m256i any = _mm256_or_si256(found(0), found(32));
    return _mm256_testz_si256(any, any) == 0;
  }

  static bool repeats_every_run(const std::uint8_t* window) {
    const __m256i same = _mm256_and_si256(_mm256_cmpeq_epi8(load(window), load(window - 4)),
                                          _mm256_cmpeq_epi8(load(window + 32), load(window + 28)));
    return _mm256_movemask_epi8(same) == -1;
  }

  static bool repeats_every(const std::uint8_t* window, int period) {
    const auto same_at = [&](int at) {
      return _mm256_cmpeq_epi8(load(window + at), load(window + at - period));
    };
    const __m256i same = _mm256_and_si256(_mm256_and_si256(same_at(-4), same_at(28)), same_at(32));
    return _mm256_movemask_epi8(same) == -1;
  }

  // Thirty-two bytes at a time, then one.
  static const std::uint8_t* end_of_lead_in(const std::uint8_t* at, const std::uint8_t* end) {
    while (end - at >= 32) {
      const auto others =
          ~static_cast<std::uint32_t>(_mm256_movemask_epi8(same(load(at), kLeadInByte)));
      if (others != 0) return at + std::countr_zero(others);
      at += 32;
    }
    while (at < end && *at == kLeadInByte) ++at;
    return at;
  }
};

}  // namespace

WindowLoops avx2_window_loops() {
  return {Avx2Loops::masks_of, Avx2Loops::needs_masks, Avx2Loops::repeats_every_run,
          Avx2Loops::repeats_every, Avx2Loops::end_of_lead_in};
}

MarkerSearch avx2_marker_search() {
  return {find_marker_with<Avx2Loops>, Avx2Loops::end_of_lead_in};
}

}  // namespace vespalun

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
