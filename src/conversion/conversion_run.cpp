#include "conversion/conversion_run.h"

#include <new>
#include <string>
#include <string_view>

#include "conversion/block_scanner.h"
#include "conversion/image_writer.h"
#include "conversion/name_prompt.h"
#include "failure/fatal_error.h"
#include "host/console.h"

namespace vespalun {
namespace {

namespace console = host::console;

constexpr std::string_view kTapeExtension = ".k7";
constexpr std::string_view kDiskExtension = ".dsk";
constexpr std::uint8_t kDataBlock = 1;
constexpr std::string_view kNotFound = "Fichier non trouve\r\n";
constexpr std::string_view kCompletion =
    "\r\n"
    "Conversion terminee\r\n"
    "Merci d'avoir utilise MIRABELL\r\n";

// Steps that make a text fail only when memory for texts runs out.
template <typename Make>
std::string make_text(Step where, Make make) {
  try {
    return make();
  } catch (const std::bad_alloc&) {
    report_fatal_error(error::out_of_string_space, where);
  }
}

std::string trimmed(const std::string& name) {
  const std::size_t last = name.find_last_not_of(' ');
  if (last == std::string::npos) return {};
  const std::size_t first = name.find_first_not_of(' ');
  return name.substr(first, last - first + 1);
}

}  // namespace

int run_conversion() {
  console::begin_run();
  const std::string typed = read_name();
  const std::string name = make_text(Step::trim_name, [&] { return trimmed(typed); });
  if (name.empty()) return 0;
  const std::string tape_name =
      make_text(Step::form_tape_name, [&] { return name + std::string(kTapeExtension); });
  const std::string disk_name =
      make_text(Step::form_disk_name, [&] { return name + std::string(kDiskExtension); });

  open_tape_image(tape_name);
  if (tape_length() == 0) {
    console::write_output(kNotFound);
    close_tape_image(Step::close_empty_tape);
    return 0;
  }

  create_disk_image(disk_name);
  while (const std::optional<TapeBlock> block = next_block()) {
    if (block->type == kDataBlock) append_payload(block->payload.data(), block->length);
  }

  close_tape_image(Step::close_at_completion);
  close_disk_image(Step::close_at_completion);
  console::write_output(kCompletion);
  return 0;
}

}  // namespace vespalun
