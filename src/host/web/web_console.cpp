#include "host/web/web_console.h"

#include <emscripten.h>

namespace vespalun::host::web {
namespace {

// How long the bytes of one key (an escape sequence, a UTF-8 character) may stand apart: the
// page hands each key's bytes over at once, so this only tells Esc alone from a sequence.
constexpr int kKeyGapMilliseconds = 50;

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
// as long as it takes, kWaitForEver).
EM_ASYNC_JS(int, page_key_byte, (int timeout_ms), {
  return await Module.vespalunPage.keyByte(timeout_ms);
});

}  // namespace

WebConsole::WebConsole() : keys_(bytes_, kKeyGapMilliseconds) {}

std::size_t WebConsole::screen_width() { return static_cast<std::size_t>(page_columns()); }

void WebConsole::write_output(std::string_view bytes) {
  if (!bytes.empty()) page_write(bytes.data(), bytes.size());
}

// The terminal shows the bell as a flash of the page.
void WebConsole::bell() { write_output("\a"); }

TerminalByte WebConsole::PageBytes::next_byte(int timeout_ms) {
  const int byte = page_key_byte(timeout_ms);
  if (byte < 0) return {TerminalByte::none};
  return {TerminalByte::byte, static_cast<std::uint8_t>(byte)};
}

// The page never asks where its cursor stands: a report is nobody's key.
Key WebConsole::read_key() {
  const Key key = keys_.read_key();
  if (key.kind == Key::cursor_report) return {Key::ignored, {}};
  return key;
}

void WebConsole::discard_typed_keys() {
  keys_.forget_read_ahead();
  page_discard_keys();
}

WaitEnd WebConsole::wait_for_any_key() {
  emscripten_sleep(kKeyWaitPauseMilliseconds);
  discard_typed_keys();
  read_key();
  return WaitEnd::key;
}

}  // namespace vespalun::host::web
