#pragma once

#include <cstddef>

#include "host/terminal_keys.h"

// The terminal of a POSIX process: its modes, the signals that stop, continue and end the run,
// job control, and the waits for its bytes. One terminal a process: the signal handlers that
// put it back keep their state outside any object.
namespace vespalun::host::posix {

inline constexpr int kInput = 0;
inline constexpr int kOutput = 1;

// Ignores the signals that the run never acts on (SIGINT, SIGQUIT, SIGPIPE, SIGXFSZ); where
// standard input is a terminal, takes its settings, catches the signals that stop or end the
// run so as to put them back first, and sets the run's mode. False where standard input is no
// terminal whose settings could be read.
bool take_terminal();
// The terminal as the run found it (as the shell last had it); no handler sets it again.
void give_terminal_back();

// The mode for reading keys one by one without echo, or the run's mode between lines (the
// terminal's own without its signal keys), there without echo too where `echo` is false.
void set_typing(bool typing, bool echo = true);
// Forgets a stop and continue or a resize that came before the line started.
void forget_signals();

// The terminal's signal characters, as the run reads them as keys.
SignalKeys signal_keys();

// Whether the run is the terminal's foreground job (or the terminal has no jobs).
bool in_foreground();
// Stops the whole job, as the suspend key does with the terminal's signal keys on.
void stop_job();

// One byte from the terminal; timeout_ms kWaitForEver waits as long as it takes, and then a
// stop and continue or a resize also ends the wait; a timed wait ends on a continue too. In the background the run stops, as a read
// of the terminal stops any program there.
TerminalByte read_terminal_byte(int timeout_ms);
// Whether a byte of the terminal is there to read at once.
bool terminal_input_waiting();
// Drops what the terminal holds unread.
void flush_terminal_input();
// Puts bytes read from the terminal back into its input, as if typed again, where the system
// lets a process do so (TIOCSTI); false where it does not.
bool give_back_input(const unsigned char* bytes, std::size_t count);

}  // namespace vespalun::host::posix
