// The marker search over byte ranges: the SSE2 and AVX2 loops against the plain ones window by
// window, and find_marker, with each, against the byte-at-a-time model of the state table, from
// every state and at every start and end over the contents that are hardest for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "conversion/marker_search.h"
#include "support/tape_model.h"

namespace vespalun {
namespace {

using namespace std::string_literals;

const std::uint8_t* bytes_of(const std::string& s) {
  return reinterpret_cast<const std::uint8_t*>(s.data());
}

// Random bytes, or bytes drawn from those the search looks for and one it does not.
std::string random_bytes(std::mt19937& random, std::size_t size, bool marker_bytes_only) {
  constexpr char kMarkerBytes[] = {'\xFF', '\x01', '\x3C', '\x00'};
  std::string bytes(size, '\0');
  for (char& b : bytes) {
    b = marker_bytes_only ? kMarkerBytes[random() % 4] : static_cast<char>(random());
  }
  return bytes;
}

// The fast loops that this processor runs, each to be held against the plain ones.
std::vector<SearchLoops> fast_loops() {
  std::vector<SearchLoops> running;
  for (const SearchLoops loops : kBuiltLoops) {
    if (loops != SearchLoops::plain && runs_here(loops)) running.push_back(loops);
  }
  return running;
}

// Each window of a few kilobytes, at every offset: the same masks, the same answer to needs_masks
// (the four bytes before the window read too), to repeats_every_run and to repeats_every at each
// period, the same end of a lead-in from every place to every end.
TEST(SearchLoops, FastLoopsGiveThePlainLoopsAnswersWindowByWindow) {
  const std::vector<SearchLoops> fast_kinds = fast_loops();
  if (fast_kinds.empty()) GTEST_SKIP() << "no fast loops run on this processor";
  const WindowLoops plain = window_loops(SearchLoops::plain);
  std::mt19937 random(5);
  for (int round = 0; round < 40; ++round) {
    std::string bytes = random_bytes(random, 4096, round % 2 == 0);
    if (round % 4 == 1) {
      // Long lead-ins, so that end_of_lead_in has a way to go.
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (random() % 64 != 0) bytes[i] = '\xFF';
      }
    } else if (round % 4 == 3) {
      // A chain broken here and there, so that windows repeat every run, or nearly.
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (random() % 128 != 0) bytes[i] = i % 4 == 3 ? '\x01' : '\xFF';
      }
    } else if (round % 4 == 2) {
      // Bytes of a period, broken here and there, so that windows repeat every period, or nearly.
      const std::size_t period = 1 + random() % kLongestPeriod;
      for (std::size_t i = period; i < bytes.size(); ++i) {
        if (random() % 256 != 0) bytes[i] = bytes[i - period];
      }
    }
    const std::uint8_t* const data = bytes_of(bytes);
    for (const SearchLoops kind : fast_kinds) {
      const WindowLoops fast = window_loops(kind);
      const std::string what = std::string(name_of(kind)) + ", round " + std::to_string(round);
      for (std::ptrdiff_t at = 4; at + kWindow <= static_cast<std::ptrdiff_t>(bytes.size()); ++at) {
        const std::uint8_t* const window = data + at;
        ASSERT_EQ(fast.masks_of(window), plain.masks_of(window)) << what << ", window at " << at;
        ASSERT_EQ(fast.needs_masks(window), plain.needs_masks(window))
            << what << ", window at " << at;
        ASSERT_EQ(fast.repeats_every_run(window), plain.repeats_every_run(window))
            << what << ", window at " << at;
        for (int period = 1; period <= kLongestPeriod && period + 4 <= at; ++period) {
          ASSERT_EQ(fast.repeats_every(window, period), plain.repeats_every(window, period))
              << what << ", window at " << at << ", period " << period;
        }
      }
      for (std::size_t from = 0; from < 200; ++from) {
        for (std::size_t to = from; to <= 200; ++to) {
          ASSERT_EQ(fast.end_of_lead_in(data + from, data + to),
                    plain.end_of_lead_in(data + from, data + to))
              << what << ", from " << from << " to " << to;
        }
      }
    }
  }
}

// A 01 3C, and two 0x01 four places apart, at each place of a window, the four bytes before it
// included; needs_masks finds exactly those, in every kind of loops.
TEST(SearchLoops, NeedsMasksAtEveryPlace) {
  std::vector<SearchLoops> kinds = fast_loops();
  kinds.push_back(SearchLoops::plain);
  const auto expect = [&](const std::string& bytes, bool needs, const std::string& what) {
    const std::uint8_t* const window = bytes_of(bytes) + 4;
    for (const SearchLoops kind : kinds)
      EXPECT_EQ(window_loops(kind).needs_masks(window), needs) << name_of(kind) << ", " << what;
  };
  // 0x01 three places apart and 0x3C everywhere else: no pair, no link.
  std::string plain(4 + kWindow, '\x3C');
  for (std::size_t i = 0; i < plain.size(); i += 3) plain[i] = '\x01';
  for (std::size_t i = 0; i < plain.size(); i += 3) {
    if (i + 1 < plain.size()) plain[i + 1] = '\x00';
  }
  expect(plain, false, "neither");
  for (std::ptrdiff_t at = 0; at < kWindow; ++at) {
    const auto place = static_cast<std::size_t>(4 + at);
    std::string pair(4 + kWindow, '\x00');
    pair[place - 1] = '\x01';
    pair[place] = '\x3C';
    expect(pair, true, "01 3C ending at " + std::to_string(at));
    std::string link(4 + kWindow, '\xFF');
    link[place - 4] = '\x01';
    link[place] = '\x01';
    expect(link, true, "01 ... 01 ending at " + std::to_string(at));
    link[place - 4] = '\x3C';
    expect(link, false, "3C ... 01 ending at " + std::to_string(at));
  }
}

// The table walked a byte at a time, as find_marker promises to run it.
SearchEnd walked(const std::uint8_t* at, const std::uint8_t* end, ScanState state) {
  while (at < end && state != ScanState::read_the_block) {
    state = static_cast<ScanState>(testing::model_state(static_cast<int>(state), *at++));
  }
  return {at, state};
}

// find_marker from every state, at every start and end near the edges of the given bytes.
void expect_as_walked(const std::string& bytes, const std::string& what) {
  const std::uint8_t* const data = bytes_of(bytes);
  const std::size_t size = bytes.size();
  const auto check = [&](std::size_t from, std::size_t to) {
    for (int s = 1; s <= 5; ++s) {
      const auto state = static_cast<ScanState>(s);
      const SearchEnd expected = walked(data + from, data + to, state);
      for (const SearchLoops loops : kBuiltLoops) {
        if (!runs_here(loops)) continue;
        const SearchEnd found = marker_search(loops).find_marker(data + from, data + to, state);
        ASSERT_EQ(found.at - data, expected.at - data)
            << what << ", " << name_of(loops) << ", from " << from << " to " << to
            << " in state " << s;
        ASSERT_EQ(found.state, expected.state)
            << what << ", from " << from << " to " << to << " in state " << s;
      }
    }
  };
  for (std::size_t from = 0; from < std::min<std::size_t>(size, 80); ++from) check(from, size);
  for (std::size_t to = 0; to < size; to += to < 80 || size - to < 80 ? 1 : 37) check(0, to);
}

TEST(FindMarker, RunsTheTableOverRandomBytes) {
  std::mt19937 random(11);
  for (int round = 0; round < 60; ++round) {
    expect_as_walked(random_bytes(random, 300 + random() % 600, round % 3 != 0),
                     "round " + std::to_string(round));
  }
}

// Runs of FF FF FF 01 from 1 to 80 long, each ended by a 0x3C or cut off, after each of a few
// bytes: whether the 0x3C ends a block turns on every run before it.
TEST(FindMarker, RunsTheTableOverChainsOfMarkerBytes) {
  for (const std::string& before : {""s, "\x00"s, "\xFF"s, "\x01"s, "\xFF\xFF\xFF\xFF"s}) {
    for (std::size_t runs = 1; runs <= 80; ++runs) {
      std::string chain = before;
      for (std::size_t i = 0; i < runs; ++i) chain += "\xFF\xFF\xFF\x01";
      expect_as_walked(chain + "\x3C" + std::string(70, '\x00'), std::to_string(runs) + " runs");
      expect_as_walked(chain, std::to_string(runs) + " runs, cut off");
    }
  }
}

// The bytes with one byte replaced at every place, from a few starts in every state.
void expect_as_walked_broken_anywhere(const std::string& whole, const std::string& what) {
  for (std::size_t place = 0; place < whole.size(); ++place) {
    for (const char b : {'\x00', '\xFF', '\x01', '\x3C'}) {
      std::string bytes = whole;
      bytes[place] = b;
      const std::uint8_t* const data = bytes_of(bytes);
      for (std::size_t from = 0; from < 5; ++from) {
        for (int s = 1; s <= 5; ++s) {
          const auto state = static_cast<ScanState>(s);
          const SearchEnd expected = walked(data + from, data + bytes.size(), state);
          for (const SearchLoops loops : kBuiltLoops) {
            if (!runs_here(loops)) continue;
            const SearchEnd found =
                marker_search(loops).find_marker(data + from, data + bytes.size(), state);
            ASSERT_EQ(found.at - data, expected.at - data)
                << what << ", " << static_cast<int>(b) << " at " << place << ", from " << from
                << " in state " << s << ", " << name_of(loops);
            ASSERT_EQ(found.state, expected.state);
          }
        }
      }
    }
  }
}

// Chains of many windows, an odd and an even number of runs, with one byte replaced at every
// place: the windows that repeat every run are passed over only where that is sound.
TEST(FindMarker, RunsTheTableOverChainsBrokenAtEveryPlace) {
  for (const std::size_t runs : {60u, 61u}) {
    std::string chain;
    for (std::size_t i = 0; i < runs; ++i) chain += "\xFF\xFF\xFF\x01";
    expect_as_walked_broken_anywhere(chain + "\x3C" + std::string(70, '\x00'),
                                     std::to_string(runs) + " runs");
  }
}

// Chains, and marker bytes alone, that come back every so many bytes over many windows, each
// ended by a 0x3C where a block ends or where none does, with one byte replaced at every place:
// the windows that repeat the period before are passed over only where that is sound.
TEST(FindMarker, RunsTheTableOverPeriodsBrokenAtEveryPlace) {
  const std::string run = "\xFF\xFF\xFF\x01";
  for (const std::string& unit :
       {run + run + "\x3C", run + run + run + "\x3C", run + run + "\x00"s,
        run + run + run + "\x3C\x00", run + run + std::string(40, '\x00') + "\x3C",
        run + run + std::string(51, '\x00') + "\x3C", run + "\x00", run + "\x00\x3C\x01\x3C"}) {
    std::string bytes;
    while (bytes.size() < 330) bytes += unit;
    expect_as_walked_broken_anywhere(bytes + "\x01\x3C" + std::string(70, '\x00'),
                                     ::testing::PrintToString(unit));
  }
}

// The contents of the benchmark that cost the search most, over several windows.
TEST(FindMarker, RunsTheTableOverRepeatedFragments) {
  for (const std::string& unit :
       {"\xFF"s, "\xFF\x00"s, "\xFF\xFF\x00"s, "\xFF\xFF\xFF\x01\x00"s, "\xFF\xFF\xFF\x01"s,
        "\xFF\xFF\xFF\x01\xFF\xFF\xFF\x01\x3C"s, "\x01\x3C"s}) {
    std::string bytes;
    while (bytes.size() < 400) bytes += unit;
    expect_as_walked(bytes, ::testing::PrintToString(unit));
  }
}

}  // namespace
}  // namespace vespalun
