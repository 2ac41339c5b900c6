#include "failure/ending.h"

#include <string_view>

namespace vespalun {
namespace {

constexpr std::string_view kBreakText = "*Break*";
constexpr std::string_view kKeyWait = "Hit any key to return to system";

// The key wait's text on a row of its own.
void show_key_wait(host::Console& console) {
  console.write_output(host::kLineEnd);
  console.write_output(kKeyWait);
}

void write_row(host::Console& console, const FatalError& failure) {
  console.write_output(ReportRow(failure.number, failure.where).bytes());
}

// Closes one file after a report; a closing that fails adds its own row (at the location the
// closing is given: the first report's).
template <typename Close>
void close_after_report(host::Console& console, Close close) {
  try {
    close();
  } catch (const FatalError& again) {
    write_row(console, again);
  }
}

// The break and an input that ran out end the typing in the middle of the keyboard's row. Where
// that row is not standard output's, it gets its line end there, so that whatever the shell
// writes next starts on a row of its own.
bool ends_typing(const FatalError& failure) {
  return failure.kind == FatalError::break_key || failure.number == error::input_past_end;
}

}  // namespace

int end_run(const FatalError& failure, host::Console& console, OpenFiles& files) {
  if (failure.kind == FatalError::break_key) {
    console.discard_typed_keys();
    console.write_output(kBreakText);
  } else {
    write_row(console, failure);
  }
  if (ends_typing(failure) && console.input_is_console() && !console.output_is_console()) {
    console.screen().line_end();
    console.screen().flush();
  }
  close_after_report(console, [&] { files.close_tape_image(failure.where); });
  close_after_report(console, [&] { files.close_disk_image(failure.where); });
  if (console.input_is_console() && console.output_is_console()) {
    show_key_wait(console);
    // Continued after a stop, the shell has written on the screen: the text again, and the wait.
    while (console.wait_for_any_key() == host::WaitEnd::resumed) {
      show_key_wait(console);
    }
    console.write_output(host::kLineEnd);
  }
  return exit_status::not_converted;
}

}  // namespace vespalun
