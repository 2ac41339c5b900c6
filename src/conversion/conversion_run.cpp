/*
 * Runs one conversion from the typed name to the closing messages. The trimmed name yields two
 * file names, one ending in .k7 and one in .dsk; the scanner walks the tape's blocks and the
 * payloads of data blocks go straight to the writer. The tape is opened and measured before the
 * disk image is touched, and both are closed before success is announced. A failing step throws a
 * FatalError, which is caught outside the steps and handed to the ending together with whatever
 * files are still open.
 */
#include "conversion/conversion_run.h"

#include <new>
#include <string>
#include <string_view>

#include "conversion/block_scanner.h"
#include "conversion/file_opening.h"
#include "conversion/image_writer.h"
#include "conversion/name_prompt.h"
#include "failure/ending.h"
#include "failure/fatal_error.h"

namespace vespalun {
namespace {

constexpr std::string_view kTapeExtension = ".k7";
constexpr std::string_view kDiskExtension = ".dsk";
constexpr std::uint8_t kDataBlock = 1;
static_assert(kPayloadReadable >= kShortPayload, "the writer copies short payloads whole");
constexpr std::string_view kNotFound = "Fichier non trouve";
constexpr std::string_view kCompletion[] = {"Conversion terminee",
                                            "Merci d'avoir utilise MIRABELL"};

// Steps that make a text fail only when memory for texts runs out.
template <typename Make>
std::string make_text(Step where, Make make) {
  try {
    return make();
  } catch (const std::bad_alloc&) {
    report_fatal_error(error::out_of_string_space, where);
  }
}

void write_line(host::Console& console, std::string_view line) {
  console.write_output(line);
  console.write_output(host::kLineEnd);
}

// Strips spaces only, at both ends; inner ones stay. "  MY GAME " has first 2 and last 8, so 7
// characters are kept. A name of nothing but spaces comes back empty, which convert takes as no
// request.
std::string trimmed(const std::string& name) {
  const std::size_t last = name.find_last_not_of(' ');
  if (last == std::string::npos) return {};
  const std::size_t first = name.find_first_not_of(' ');
  return name.substr(first, last - first + 1);
}

// The run's steps, top to bottom; a failing step throws, and nothing after it runs.
int convert(host::Console& console, host::FileSystem& files, BlockScanner& scanner,
             ImageWriter& writer) {
  const std::string typed = read_name(console);
  const std::string name = make_text(Step::trim_name, [&] { return trimmed(typed); });
  if (name.empty()) return exit_status::converted;  // nothing was asked
  const std::string tape_name =
      make_text(Step::form_tape_name, [&] { return name + std::string(kTapeExtension); });
  const std::string disk_name =
      make_text(Step::form_disk_name, [&] { return name + std::string(kDiskExtension); });

  host::FileId tape_identity;
  scanner.take_tape_image(open_tape_image(files, tape_name, tape_identity));
  // Opening creates a missing tape image, so a mistyped name also ends here with length 0. Leaving
  // before the disk image is opened keeps an existing one untouched.
  if (scanner.tape_length() == 0) {
    write_line(console, kNotFound);
    scanner.close_tape_image(Step::close_empty_tape);
    return exit_status::not_converted;
  }

  writer.take_disk_image(open_disk_image(files, disk_name, tape_identity));
  {
    // The inner scope destroys the appender before the writer is closed below.
    ImageWriter::Appender image(writer);
    scanner.for_each_block([&](const TapeBlock& block) {
      // Blocks of other types are dropped here. The payload pointer is good only during this call,
      // as the scanner reuses its buffer.
      if (block.type == kDataBlock) image.append(block.payload, block.length);
    });
  }

  scanner.close_tape_image(Step::close_at_completion);
  writer.close_disk_image(Step::close_at_completion);
  console.write_output(host::kLineEnd);
  for (const std::string_view line : kCompletion) write_line(console, line);
  return exit_status::converted;
}

// The run's files as the ending sees them.
class RunFiles final : public OpenFiles {
 public:
  RunFiles(BlockScanner& scanner, ImageWriter& writer) : scanner_(scanner), writer_(writer) {}
  void close_tape_image(Step where) override { scanner_.close_tape_image(where); }
  void close_disk_image(Step where) override { writer_.close_disk_image(where); }

 private:
  BlockScanner& scanner_;
  ImageWriter& writer_;
};

}  // namespace

// No file has been taken, so closing the scanner does nothing, and its buffer, allocated only with
// a tape, is never requested.
int refuse_run_without_memory(host::Console& console) {
  BlockScanner scanner;
  ImageWriter writer;
  RunFiles files(scanner, writer);
  return end_run(FatalError{FatalError::error_row, error::out_of_memory, Step::read_name}, console,
                 files);
}

int run_conversion(host::Console& console, host::FileSystem& files) {
  // The files outlive the steps, so that the ending finds them open and closes each once.
  BlockScanner scanner;
  ImageWriter writer;
  int status = exit_status::converted;
  try {
    // Two levels are needed: a FatalError thrown from the bad_alloc handler would not be caught by
    // a handler of the same try.
    try {
      status = convert(console, files, scanner, writer);
    } catch (const std::bad_alloc&) {
      // Only a step that guards none of its own memory gets here: before the first prompt.
      report_fatal_error(error::out_of_memory, Step::read_name);
    }
  } catch (const FatalError& failure) {
    RunFiles open_files(scanner, writer);
    return end_run(failure, console, open_files);
  }
  return status;
}

}  // namespace vespalun
