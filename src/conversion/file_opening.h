#pragma once

#include <memory>
#include <string>

#include "host/file_system.h"

namespace vespalun {

// The opening of the run's two files: the name resolved by the DOS rules and given to the host,
// the file opened or created, held against other runs. Failures are reported, never returned.

// The tape image, created empty where it is missing, held shared with readers; identity is the
// file's own, for the disk image's opening.
std::unique_ptr<host::File> open_tape_image(host::FileSystem& files, const std::string& name,
                                            host::FileId& identity);

// The disk image, opened for writing without shortening it, or created; held for this run
// alone. It is never the tape image, whatever names the two have.
std::unique_ptr<host::File> open_disk_image(host::FileSystem& files, const std::string& name,
                                            const host::FileId& tape_image);

}  // namespace vespalun
