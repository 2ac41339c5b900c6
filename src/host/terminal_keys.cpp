#include "host/terminal_keys.h"

#include <string_view>
#include <utility>

#include "host/utf8.h"

namespace vespalun::host {
namespace {

// A sequence's body is kept to this length and read to its end, however long.
constexpr std::size_t kLongestSequence = 32;

// ESC [ row ; column R, the column counted from 1.
std::optional<std::size_t> cursor_report_column(std::string_view body) {
  const std::size_t semicolon = body.find(';');
  if (body.size() < 4 || body.back() != 'R' || semicolon == 0 ||
      semicolon == std::string_view::npos || semicolon + 2 > body.size() - 1) {
    return std::nullopt;
  }
  std::size_t column = 0;
  for (std::size_t i = 0; i + 1 < body.size(); ++i) {
    const char c = body[i];
    if (i == semicolon) continue;
    if (c < '0' || c > '9') return std::nullopt;
    if (i > semicolon) column = column * 10 + static_cast<std::size_t>(c - '0');
  }
  if (column == 0) return std::nullopt;
  return column - 1;
}

}  // namespace

TerminalByte TerminalKeys::next(int timeout_ms) {
  if (ahead_count_ > 0) {
    const std::uint8_t byte = ahead_[ahead_start_];
    ahead_start_ = (ahead_start_ + 1) % ahead_.size();
    --ahead_count_;
    return {TerminalByte::byte, byte};
  }
  return bytes_.next_byte(timeout_ms);
}

void TerminalKeys::keep(std::uint8_t byte) {
  if (ahead_count_ == ahead_.size()) return;  // one byte at most is ever kept back
  ahead_[(ahead_start_ + ahead_count_++) % ahead_.size()] = byte;
}

// The bytes after ESC [ or ESC O up to the final byte, all of them consumed, so that nothing
// of a sequence is ever typed. A byte that cannot belong to one is left for the next key.
std::string TerminalKeys::sequence_body() {
  std::string body;
  bool linux_function_key = false;  // ESC [ [ A to ESC [ [ E
  for (;;) {
    const TerminalByte next_byte = next(key_gap_ms_);
    if (next_byte.kind != TerminalByte::byte) return {};
    const std::uint8_t byte = next_byte.value;
    if (body.size() < kLongestSequence) body.push_back(static_cast<char>(byte));
    if (body.size() == 1 && byte == '[') {
      linux_function_key = true;
      continue;
    }
    if (linux_function_key || is_sequence_final(byte)) return body;
    if (!is_sequence_inner(byte)) {
      keep(byte);
      return {};
    }
  }
}

Key TerminalKeys::escape_sequence() {
  TerminalByte second = next(key_gap_ms_);
  // ESC ESC [ D and the like: Meta held with a key that sends a sequence itself.
  bool meta = false;
  while (second.kind == TerminalByte::byte && second.value == 0x1B) {
    meta = true;
    second = next(key_gap_ms_);
  }
  if (second.kind == TerminalByte::none) return {Key::erase_line, {}};
  if (second.kind == TerminalByte::input_ended) return {Key::input_ended, {}};
  // A stop between the bytes: the rest went to whoever had the terminal, and this is no Esc.
  if (second.kind != TerminalByte::byte) return {Key::ignored, {}};
  if (second.value >= 0x80) {
    character(second.value);  // Meta held with a character of several bytes: all of it goes
    return {Key::ignored, {}};
  }
  if (second.value != '[' && second.value != 'O') return {Key::ignored, {}};
  const std::string body = sequence_body();
  const std::optional<std::size_t> column =
      second.value == '[' ? cursor_report_column(body) : std::nullopt;
  if (meta) {
    // Esc alone, and the terminal's answer right after it: both keys, one after the other.
    if (!column) return {Key::ignored, {}};
    keep(0x1B);
    keep('[');
    for (const char c : body) keep(static_cast<std::uint8_t>(c));
    return {Key::erase_line, {}};
  }
  if (column) return {Key::cursor_report, {}, *column};
  return {terminal_sequence_key(static_cast<char>(second.value), body), {}};
}

// A UTF-8 character of several bytes is one key; anything that does not complete it stays a
// key of its own.
Key TerminalKeys::character(std::uint8_t lead) {
  std::string bytes(1, static_cast<char>(lead));
  for (std::size_t following = utf8_lead_length(lead) - 1; following > 0; --following) {
    const TerminalByte next_byte = next(key_gap_ms_);
    if (next_byte.kind != TerminalByte::byte) break;
    if (!is_utf8_continuation(next_byte.value)) {
      keep(next_byte.value);
      break;
    }
    bytes.push_back(static_cast<char>(next_byte.value));
  }
  return character_key(std::move(bytes));
}

Key TerminalKeys::key_of(TerminalByte first) {
  switch (first.kind) {
    case TerminalByte::input_ended: return {Key::input_ended, {}};
    case TerminalByte::resumed: return {Key::resumed, {}};
    case TerminalByte::resized: return {Key::resized, {}};
    case TerminalByte::none:  // the caller's
    case TerminalByte::byte: break;
  }
  const std::uint8_t byte = first.value;
  if (byte == signal_keys.interrupt || byte == signal_keys.quit) return {Key::break_key, {}};
  if (byte == signal_keys.suspend) return {Key::suspend, {}};
  if (byte == 0x1B) return escape_sequence();
  if (byte >= 0x80) return character(byte);
  return {terminal_byte_key(byte), std::string(1, static_cast<char>(byte))};
}

Key TerminalKeys::read_key() {
  TerminalByte first = next(kWaitForEver);
  while (first.kind == TerminalByte::none) first = next(kWaitForEver);  // never, but not typed
  return key_of(first);
}

std::optional<Key> TerminalKeys::read_key_within(int timeout_ms) {
  const TerminalByte first = next(timeout_ms);
  if (first.kind == TerminalByte::none) return std::nullopt;
  return key_of(first);
}

}  // namespace vespalun::host
