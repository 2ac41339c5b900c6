// next_block on a real file against the byte-at-a-time model: the same blocks, field by field,
// and the same end. The first two input bytes may place the rest after a prefix that ends 0 to
// 255 bytes before the 64 KiB read edge, so that every state and every part of a block meets the
// refill of the read buffer; the prefix is 0x00, 0xFF, 0x01 or 0x3C throughout.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "conversion/block_scanner.h"
#include "failure/fatal_error.h"
#include "support/tape_model.h"

namespace {

using vespalun::TapeBlock;
using vespalun::testing::ModelBlock;

constexpr std::size_t kReadEdge = 64 * 1024;
constexpr std::uint8_t kFills[] = {0x00, 0xFF, 0x01, 0x3C};

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_scanner: %s\n", what);
  std::abort();
}

// The tape image's path, in a private directory on a tmpfs where there is one. The working
// directory stays as it is: libFuzzer reads and writes the corpus by relative paths.
const std::string& tape_path() {
  static const std::string path = [] {
    char shm[] = "/dev/shm/vespalun-fuzz-XXXXXX";
    char tmp[] = "/tmp/vespalun-fuzz-XXXXXX";
    const char* dir = ::mkdtemp(shm);
    if (dir == nullptr) dir = ::mkdtemp(tmp);
    if (dir == nullptr) fail("no private directory");
    static const std::string made = dir;
    std::atexit([] {
      ::unlink((made + "/t.k7").c_str());
      ::rmdir(made.c_str());
    });
    return made + "/t.k7";
  }();
  return path;
}

std::string tape_of(const std::uint8_t* data, std::size_t size) {
  std::string tape;
  if (size >= 2) {
    // One input in four: writing and modelling 64 KiB makes a run twenty times slower.
    const std::size_t edge = (data[0] & 3) == 3 ? kReadEdge : 0;
    const std::size_t back = data[1];
    const std::size_t prefix = edge > back ? edge - back : 0;
    tape.assign(prefix, static_cast<char>(kFills[(data[0] >> 2) % 4]));
    data += 2;
    size -= 2;
  }
  tape.append(reinterpret_cast<const char*>(data), size);
  return tape;
}

void write_file(const std::string& tape) {
  std::FILE* file = std::fopen(tape_path().c_str(), "wb");
  if (file == nullptr || std::fwrite(tape.data(), 1, tape.size(), file) != tape.size() ||
      std::fclose(file) != 0)
    fail("cannot write the tape image");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string tape = tape_of(data, size);
  write_file(tape);
  const std::vector<ModelBlock> expected = vespalun::testing::reference_blocks(tape);

  // A failure report would end the process with status 0, which libFuzzer takes as a finding.
  vespalun::open_tape_image("C:" + tape_path());
  if (vespalun::tape_length() != tape.size()) fail("tape length");
  for (const ModelBlock& model : expected) {
    const std::optional<TapeBlock> block = vespalun::next_block();
    if (!block) fail("the scanner ended before the model");
    if (block->type != model.type) fail("type");
    if (block->length != model.payload.size()) fail("length byte");
    if (std::memcmp(block->payload.data(), model.payload.data(), block->length) != 0)
      fail("payload");
    if (block->trailer != model.trailer) fail("trailer");
  }
  if (vespalun::next_block()) fail("the scanner found a block the model does not");
  if (vespalun::next_block()) fail("the end did not stay the end");
  vespalun::close_tape_image(vespalun::Step::close_at_completion);
  return 0;
}
