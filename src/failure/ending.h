#pragma once

#include "failure/fatal_error.h"
#include "host/console.h"

namespace vespalun {

// What the process tells its caller: whether the run converted (or had nothing to convert).
namespace exit_status {
inline constexpr int converted = 0;      // the conversion completed, or the name was empty
inline constexpr int not_converted = 1;  // "Fichier non trouve", every report, the break
}  // namespace exit_status

// The run's two files as the ending closes them. Each closing leaves a file that is not open
// alone, and throws a FatalError where it fails.
class OpenFiles {
 public:
  virtual void close_tape_image(Step where) = 0;
  virtual void close_disk_image(Step where) = 0;

 protected:
  ~OpenFiles() = default;
};

// The common ending after a report or the break: the row (or "*Break*"), the closing of each
// file still open (a closing that fails adds a row at the first one's location), the key wait
// at the console. Returns the exit status. It asks for no memory.
int end_run(const FatalError& failure, host::Console& console, OpenFiles& files);

}  // namespace vespalun
