// Writes a synthetic tape image and the disk image its conversion must give.
// Usage: vespalun_make_tape SIZE SEED TAPE EXPECTED   (SIZE in bytes, or with K, M or G)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/tape_maker.h"

namespace {

// Splits the text where strtoull stops: the digits give the number, and the rest must be empty or
// exactly K, M or G. "64K" gives 64 << 10 = 65536; "64k" and "64KB" are refused. size is
// overwritten even then, so use it only after true.
bool parse_size(const std::string& text, std::uint64_t& size) {
  char* end = nullptr;
  size = std::strtoull(text.c_str(), &end, 10);
  // Without this, a lone "K" would pass as size 0.
  if (end == text.c_str()) return false;
  const std::string unit(end);
  if (unit == "K") size <<= 10;
  else if (unit == "M") size <<= 20;
  else if (unit == "G") size <<= 30;
  else if (!unit.empty()) return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t size = 0;
  // argc is tested first, so argv[1] is parsed only when all four arguments are there.
  if (argc != 5 || !parse_size(argv[1], size)) {
    std::fprintf(stderr, "usage: %s SIZE SEED TAPE EXPECTED\n", argv[0]);
    return 2;
  }
  const std::uint64_t seed = std::strtoull(argv[2], nullptr, 10);
  std::FILE* tape = std::fopen(argv[3], "wb");
  std::FILE* expected = std::fopen(argv[4], "wb");
  if (tape == nullptr || expected == nullptr) {
    std::perror("cannot create the output files");
    return 1;
  }
  const vespalun::bench::TapeCensus census = vespalun::bench::make_tape(size, seed, tape, expected);
  // fclose writes out what stdio still buffers, so a full disk may show only here; the census is
  // printed after both closes succeed.
  if (std::fclose(tape) != 0 || std::fclose(expected) != 0) {
    std::perror("cannot write the output files");
    return 1;
  }
  // The casts match %llu where uint64_t is unsigned long.
  std::fprintf(stderr,
               "tape %llu bytes: %llu data blocks (%llu bytes), %llu other blocks, "
               "%llu broken lead-ins%s\n",
               static_cast<unsigned long long>(census.tape_bytes),
               static_cast<unsigned long long>(census.data_blocks),
               static_cast<unsigned long long>(census.disk_bytes),
               static_cast<unsigned long long>(census.other_blocks),
               static_cast<unsigned long long>(census.broken_lead_ins),
               census.cut_at_end ? ", cut at the end" : "");
  return 0;
}
