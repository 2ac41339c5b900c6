#pragma once

#include <cstdint>
#include <cstdio>

namespace vespalun::bench {

// What a generated tape image holds, for the record.
struct TapeCensus {
  std::uint64_t tape_bytes = 0;
  std::uint64_t disk_bytes = 0;
  std::uint64_t data_blocks = 0;
  std::uint64_t other_blocks = 0;
  std::uint64_t broken_lead_ins = 0;
  bool cut_at_end = false;  // the last block is cut short by the end of the file
};

// Writes a synthetic tape image of exactly size bytes to tape, and the disk image that its
// conversion must give to expected. The same size and seed always give the same files.
// Blocks of every type and of every length 1 to 256 with lead-ins of varied length lie among
// garbage, broken lead-ins and broken markers; no byte of garbage ever completes a block.
TapeCensus make_tape(std::uint64_t size, std::uint64_t seed, std::FILE* tape, std::FILE* expected);

}  // namespace vespalun::bench
