#include "host/web/web_console.h"

#include <emscripten.h>

#include "host/utf8.h"

namespace vespalun::host::web {
namespace {

// How long the bytes of one key (an escape sequence, a UTF-8 character) may stand apart: the
// page hands each key's bytes over at once, so this only tells Esc alone from a sequence.
constexpr int kKeyGapMilliseconds = 50;
constexpr unsigned kKeyWaitPauseMilliseconds = 250;
constexpr int kNoKey = -1;

// The page's side (web/page.js, Module.vespalunPage). The terminal keeps the bytes it is
// handed for later, so they are copied out of the module's memory; addresses past 2 GiB come
// as negative numbers.
EM_JS(void, page_write, (const char* bytes, std::size_t count), {
  const start = bytes >>> 0;
  Module.vespalunPage.write(HEAPU8.slice(start, start + (count >>> 0)));
});

EM_JS(int, page_columns, (), { return Module.vespalunPage.columns(); });

EM_JS(void, page_discard_keys, (), { Module.vespalunPage.discardKeys(); });

// The next byte that the terminal sent for a key; -1 when none came in timeout_ms (< 0: wait
// as long as it takes).
EM_ASYNC_JS(int, page_key_byte, (int timeout_ms), {
  return await Module.vespalunPage.keyByte(timeout_ms);
});

}  // namespace

std::size_t WebConsole::screen_width() { return static_cast<std::size_t>(page_columns()); }

void WebConsole::write_output(std::string_view bytes) {
  if (!bytes.empty()) page_write(bytes.data(), bytes.size());
}

// The terminal shows the bell as a flash of the page.
void WebConsole::bell() { write_output("\a"); }

int WebConsole::next_key_byte(int timeout_ms) {
  if (pushed_back_ >= 0) {
    const int byte = pushed_back_;
    pushed_back_ = -1;
    return byte;
  }
  return page_key_byte(timeout_ms);
}

// ESC [ or ESC O and the bytes up to the final one, all consumed, so that nothing of a sequence
// is ever typed; ESC alone erases the line, ESC with anything else (Alt held) does nothing.
Key WebConsole::escape_sequence() {
  const int introducer = next_key_byte(kKeyGapMilliseconds);
  if (introducer == kNoKey) return {Key::erase_line, {}};
  if (introducer != '[' && introducer != 'O') {
    if (introducer >= 0x80) character(static_cast<std::uint8_t>(introducer));
    return {Key::ignored, {}};
  }
  std::string body;
  for (;;) {
    const int byte = next_key_byte(kKeyGapMilliseconds);
    if (byte == kNoKey) return {Key::ignored, {}};
    body.push_back(static_cast<char>(byte));
    if (is_sequence_final(byte)) break;
    if (!is_sequence_inner(byte)) {
      pushed_back_ = byte;
      return {Key::ignored, {}};
    }
  }
  return {terminal_sequence_key(static_cast<char>(introducer), body), {}};
}

// A UTF-8 character of several bytes is one key, accepted or refused whole.
Key WebConsole::character(std::uint8_t lead) {
  std::string bytes(1, static_cast<char>(lead));
  for (std::size_t following = utf8_lead_length(lead) - 1; following > 0; --following) {
    const int byte = next_key_byte(kKeyGapMilliseconds);
    if (byte == kNoKey) break;
    if (!is_utf8_continuation(static_cast<unsigned char>(byte))) {
      pushed_back_ = byte;
      break;
    }
    bytes.push_back(static_cast<char>(byte));
  }
  return {Key::typed, bytes};
}

Key WebConsole::read_key() {
  const int byte = next_key_byte(kNoKey);
  if (byte == 0x1B) return escape_sequence();
  if (byte >= 0x80) return character(static_cast<std::uint8_t>(byte));
  const auto key = static_cast<std::uint8_t>(byte);
  return {terminal_byte_key(key), std::string(1, static_cast<char>(key))};
}

void WebConsole::discard_typed_keys() {
  pushed_back_ = -1;
  page_discard_keys();
}

WaitEnd WebConsole::wait_for_any_key() {
  emscripten_sleep(kKeyWaitPauseMilliseconds);
  discard_typed_keys();
  read_key();
  return WaitEnd::key;
}

}  // namespace vespalun::host::web
