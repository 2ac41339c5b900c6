// for_each_block and append_payload over files in memory, against the byte-at-a-time model: the
// same blocks, field by field, and the same end, at a read buffer size and with the search loops
// taken from the input; and one read of the tape, chosen by the input, made to fail: the failure
// names the step of that read, and the disk image holds exactly the payloads of the data blocks
// read whole before it.
//   input: [size selector] [fault: 14 bits, 0 for none; then two bits for the loops] [tape...]
// The loops: the top bit, the plain ones; else the next, SSE2's; else the fastest this processor
// runs (AVX2's on most). Faults of 16384 or more were never reached: their bit now picks loops.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "conversion/block_scanner.h"
#include "conversion/image_writer.h"
#include "failure/fatal_error.h"
#include "host/memory/memory_host.h"
#include "support/scan_reads.h"
#include "support/tape_model.h"

namespace {

using vespalun::Step;
using vespalun::TapeBlock;
using vespalun::host::memory::Fault;
using vespalun::host::memory::MemoryFile;
using vespalun::host::memory::Operation;
using vespalun::testing::ModelBlock;

// Sizes around a whole block (up to 259 bytes after its marker), and small ones.
constexpr std::size_t kSizes[] = {1, 2, 3, 5, 7, 16, 64, 255, 257, 258, 259, 260, 261, 512, 4096,
                                  64 * 1024};

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_scanner: %s\n", what);
  std::abort();
}

std::size_t buffer_size_of(std::uint8_t selector) {
  if (selector & 0x80) return 1 + (selector & 0x7F);
  return kSizes[selector % std::size(kSizes)];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  // A buffer longer than the tape reads just as one a byte longer than it does.
  const std::size_t buffer_size = std::min(buffer_size_of(data[0]), size - 3 + 1);
  const int failing_read = data[1] | (data[2] & 0x3F) << 8;
  const vespalun::SearchLoops loops = data[2] & 0x80   ? vespalun::SearchLoops::plain
                                      : data[2] & 0x40 ? vespalun::SearchLoops::sse2
                                                       : vespalun::fastest_loops();
  const std::string tape(reinterpret_cast<const char*>(data + 3), size - 3);
  const std::vector<ModelBlock> expected = vespalun::testing::reference_blocks(tape);

  // The files alone, without a file system around them: most of a run is the scan itself.
  const auto tape_entry = std::make_shared<vespalun::host::memory::Entry>();
  const auto image_entry = std::make_shared<vespalun::host::memory::Entry>();
  tape_entry->bytes = tape;
  image_entry->bytes = "old image";
  if (failing_read > 0)
    tape_entry->faults.push_back(
        Fault{Operation::read, failing_read, vespalun::host::Answer::device_failure});
  auto tape_file = std::make_unique<MemoryFile>(tape_entry, vespalun::host::Access::read_only);
  auto image_file = std::make_unique<MemoryFile>(image_entry, vespalun::host::Access::write_only);

  vespalun::BlockScanner scanner(buffer_size, loops);
  vespalun::ImageWriter writer;
  scanner.take_tape_image(std::move(tape_file));
  writer.take_disk_image(std::move(image_file));
  std::size_t delivered = 0;
  std::string image;
  std::optional<vespalun::FatalError> failure;
  try {
    if (scanner.tape_length() != tape.size()) fail("tape length");
    // As the run takes them.
    vespalun::ImageWriter::Appender appender(writer);
    scanner.for_each_block([&](const TapeBlock& block) {
      if (delivered == expected.size()) fail("the scanner found a block the model does not");
      const ModelBlock& model = expected[delivered++];
      if (block.type != model.type) fail("type");
      if (block.length != model.payload.size()) fail("length byte");
      if (std::memcmp(block.payload, model.payload.data(), block.length) != 0) fail("payload");
      if (block.trailer != model.trailer) fail("trailer");
      if (block.type == 1) {
        appender.append(block.payload, block.length);
        image += model.payload;
      }
    });
    if (delivered != expected.size()) fail("the scanner ended before the model");
    if (scanner.next_block()) fail("the end did not stay the end");
  } catch (const vespalun::FatalError& caught) {
    failure = caught;
  }
  scanner.close_tape_image(Step::close_at_completion);
  writer.close_disk_image(Step::close_at_completion);
  if (image_entry->bytes != image) fail("the disk image holds other bytes");

  if (failing_read == 0) {
    if (failure) fail("a failure where none was due");
    return 0;
  }
  // Which read fails, and so which step, follows from the model.
  const vespalun::testing::ScanReads reads(tape, buffer_size);
  const auto read = static_cast<std::size_t>(failing_read);
  if (failure.has_value() != (read <= reads.count()))
    fail("a failure where none was due, or none where one was");
  if (!failure) return 0;
  if (failure->number != vespalun::error::device_io_error) fail("the failure's number");
  const vespalun::testing::FailedRead expected_failure = reads.failing(read);
  if (failure->where != expected_failure.where) fail("the failure's step");
  if (expected_failure.complete != delivered)
    fail("blocks read whole before the failure were lost, or more came");
  return 0;
}
