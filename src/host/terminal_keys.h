#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "host/keys.h"

namespace vespalun::host {

// A wait as long as it takes, where a wait takes milliseconds.
inline constexpr int kWaitForEver = -1;

// What one wait for a byte of a terminal gave.
struct TerminalByte {
  enum Kind {
    byte,         // value holds it
    none,         // none came within the time given
    input_ended,  // the terminal is gone, or cannot be read any more
    resumed,      // continued after a stop, in the foreground (a timed wait: once more later)
    resized,      // the window's size changed (a wait for ever only)
  };
  Kind kind = none;
  std::uint8_t value = 0;
};

// Where a terminal's bytes come from, one at a time.
class TerminalBytes {
 public:
  virtual ~TerminalBytes() = default;
  // The next byte, waited for timeout_ms at most (kWaitForEver: as long as it takes).
  virtual TerminalByte next_byte(int timeout_ms) = 0;
};

// The terminal's own characters for its signals, read as keys where the run took the signals
// off the terminal; -1 where there is none.
struct SignalKeys {
  int interrupt = -1;
  int quit = -1;
  int suspend = -1;
};

// The keys of a terminal's bytes: Esc alone, ESC [ and ESC O sequences, Meta (ESC before a key),
// whole UTF-8 characters, the signal keys, and a cursor report (ESC [ row ; column R). The bytes
// of one key may stand key_gap_ms apart (a slow link splits a sequence).
class TerminalKeys {
 public:
  TerminalKeys(TerminalBytes& bytes, int key_gap_ms) : bytes_(bytes), key_gap_ms_(key_gap_ms) {}

  // One whole key, waiting as long as it takes: a stop and continue, a resize and the end of
  // the input are keys too.
  Key read_key();
  // A whole key whose first byte comes within timeout_ms; nothing when none does.
  std::optional<Key> read_key_within(int timeout_ms);
  // Whether bytes read ahead of their key wait in the store.
  bool has_read_ahead() const { return ahead_count_ > 0; }
  void forget_read_ahead() { ahead_count_ = 0; }

  SignalKeys signal_keys;

 private:
  Key key_of(TerminalByte first);
  TerminalByte next(int timeout_ms);
  void keep(std::uint8_t byte);
  std::string sequence_body();
  Key escape_sequence();
  Key character(std::uint8_t lead);

  TerminalBytes& bytes_;
  int key_gap_ms_;
  // Bytes read ahead of their key: the byte after an unfinished sequence or character, a
  // cursor report read with the Esc before it. Never grown while keys come.
  std::array<std::uint8_t, 48> ahead_{};
  std::size_t ahead_start_ = 0;
  std::size_t ahead_count_ = 0;
};

}  // namespace vespalun::host
