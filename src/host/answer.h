#pragma once

namespace vespalun::host {

// A file operation's outcome, told in the terms of the DOS file system that the program's tables
// use. Each host turns its own errors into these in one table.
enum class Answer {
  done,
  file_missing,       // the file does not exist; its directory does
  path_missing,       // a directory of the path does not exist
  access_refused,     // no detailed reason
  sharing_violation,  // another program holds the file
  not_a_file,         // a directory, FIFO, device or socket
  no_entry_room,      // the directory can take no further entry
  disk_full,
  write_protected,
  not_ready,
  unknown_medium,
  write_fault,
  device_failure,
  io_error,           // the device failed, without saying how (the step tells a write fault)
  no_unit,
  too_many_open,
  bad_name,
  no_memory,
  other,
};

enum class Access { read_write, write_only, read_only };

// How a run holds a file against other runs: others may read a shared one, none may touch an
// exclusive one.
enum class Hold { shared, exclusive };

}  // namespace vespalun::host
