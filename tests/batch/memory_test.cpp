// Memory running out in one conversion while another goes on beside it: the one that ran out
// says so ("Out of memory", or its report row), the other converts as ever, and the next
// conversion after it has its memory again. Every allocation of the failing run is made to
// fail in turn, from the first on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "batch/tape_conversion.h"
#include "host/memory/memory_host.h"
#include "support/tape_bytes.h"

namespace {

// The allocations this thread may still make; -1: as many as it likes.
thread_local long allocations_left = -1;

}  // namespace

// As the library's own, but that an allocation past the thread's limit fails as one does where
// memory ran out: the new handler is called, and it gives up the reserve and throws.
void* operator new(std::size_t size) {
  for (;;) {
    if (allocations_left != 0) {
      if (allocations_left > 0) --allocations_left;
      if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    }
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return ::operator new(size, std::nothrow);
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }

namespace vespalun {
namespace {

using batch::convert_tape;
using batch::TapeOutcome;
using host::memory::MemoryFileSystem;

const std::string kPayload(3000, 'p');

std::string tape_bytes() {
  std::string tape;
  for (std::size_t at = 0; at < kPayload.size(); at += 256)
    tape += testing::block(1, std::string_view(kPayload).substr(at, 256));
  return tape;
}

bool says_out_of_memory(const std::string& text) {
  return text == "Out of memory" || text.starts_with("Out of memory in module VESPALUN") ||
         text.starts_with("Out of string space in module VESPALUN");
}

TEST(BatchMemory, RunningOutInOneLeavesTheOtherAlone) {
  MemoryFileSystem beside_files;
  beside_files.add_file("/beside.k7", tape_bytes());
  std::vector<std::string> failures;
  bool converted = false;
  for (long allowed = 0; allowed < 10000 && !converted; ++allowed) {
    MemoryFileSystem files;
    files.add_file("/short.k7", tape_bytes());
    TapeOutcome outcome;
    std::thread short_of_memory([&] {
      allocations_left = allowed;
      outcome = convert_tape(files, "/short.k7", "/short.dsk");
      allocations_left = -1;
    });
    int beside_converted = 0;
    for (int i = 0; i < 3; ++i) {
      const TapeOutcome other = convert_tape(beside_files, "/beside.k7", "/beside.dsk");
      beside_converted += other.converted && beside_files.contents("/beside.dsk") == kPayload;
    }
    short_of_memory.join();
    EXPECT_EQ(beside_converted, 3) << "allowed " << allowed;
    converted = outcome.converted;
    if (!converted) {
      EXPECT_TRUE(says_out_of_memory(outcome.text)) << allowed << ": " << outcome.text;
      EXPECT_EQ(files.contents("/short.k7"), tape_bytes());
      failures.push_back(outcome.text);
    } else {
      EXPECT_EQ(files.contents("/short.dsk"), kPayload);
    }
    // The memory is back for the next one.
    EXPECT_TRUE(convert_tape(files, "/short.k7", "/again.dsk").converted) << allowed;
  }
  EXPECT_TRUE(converted);
  // Vespalun's own rows among them: the run's own steps ran out too.
  EXPECT_NE(std::count_if(failures.begin(), failures.end(),
                          [](const std::string& text) { return text.ends_with("0F6B:015B"); }),
            0);
}

}  // namespace
}  // namespace vespalun
