#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/file_system.h"

namespace vespalun::batch {

// What one tape's conversion came to.
struct TapeOutcome {
  bool converted = false;
  // The disk image's length as written; 0 where it was not converted.
  std::uint64_t image_bytes = 0;
  // The tape image's length as the run measured it; 0 where it was never opened.
  std::uint64_t tape_bytes = 0;
  // Empty where converted; else what vespalun itself says, its line ends left out
  // ("Fichier non trouve" for an empty tape, or the report row, such as "Disk full in module
  // VESPALUN at address 0F6B:0338", two rows joined by "; " where a closing failed too), or
  // "No such file" where the tape did not exist: nothing is then created.
  std::string text;
  // vespalun's exit status for this run: 0 converted, 1 not.
  int status = 1;
};

// Converts the tape image at tape_path into the disk image at image_path with one run of
// vespalun's own conversion (its scanner, writer, openings, holds, same-file guard and report
// rows), whatever the two names are: they are the host's own paths, as host_files.open takes
// them, and no DOS name rule applies to them. The disk image is what vespalun makes of the
// tape, byte for byte, and is left as vespalun leaves it on a failure. A missing tape image is
// never created. Nothing is read from standard input and nothing is written on the screen.
//
// Needs neither threads nor a directory listing. Runs on several threads at once are apart
// from each other, as two vespalun processes are (their holds included), memory running out in
// one being that run's "Out of memory" row. Never throws.
TapeOutcome convert_tape(host::FileSystem& host_files, const std::string& tape_path,
                         const std::string& image_path);

// Whether name ends in ".k7", in any letter case.
bool has_tape_extension(std::string_view name);

// The disk image's name for a tape image's: the ".k7" that ends it, in any letter case,
// replaced by ".dsk"; ".dsk" added to a name that does not end so.
std::string image_name_of(std::string_view tape_name);

}  // namespace vespalun::batch
