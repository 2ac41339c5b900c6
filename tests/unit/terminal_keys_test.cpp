// The keys of a terminal's bytes, as they come: in one burst, or with gaps longer than the bytes
// of one key may stand apart.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "host/terminal_keys.h"

namespace vespalun::host {
namespace {

// A gap, the end of the input, a continue after a stop and a resize, among the bytes.
const std::string kGap = "<gap>";
const std::string kEnd = "<end>";
const std::string kResumed = "<resumed>";
const std::string kResized = "<resized>";

// The bytes of a script, then the end of the input. A gap ends a timed wait; a wait for ever
// goes on past it.
class ScriptedBytes : public TerminalBytes {
 public:
  explicit ScriptedBytes(const std::vector<std::string>& pieces) {
    for (const std::string& piece : pieces) {
      if (piece == kGap || piece == kEnd || piece == kResumed || piece == kResized) {
        items_.push_back(piece);
      } else {
        for (const char c : piece) items_.emplace_back(1, c);
      }
    }
  }
  TerminalByte next_byte(int timeout_ms) override {
    while (!items_.empty()) {
      const std::string item = items_.front();
      items_.pop_front();
      if (item == kGap) {
        if (timeout_ms == kWaitForEver) continue;
        return {TerminalByte::none};
      }
      if (item == kEnd) break;
      if (item == kResumed) return {TerminalByte::resumed};
      if (item == kResized) return {TerminalByte::resized};
      return {TerminalByte::byte, static_cast<std::uint8_t>(item[0])};
    }
    items_.clear();
    return {TerminalByte::input_ended};
  }

 private:
  std::deque<std::string> items_;
};

std::string shown(const Key& key) {
  switch (key.kind) {
    case Key::typed: return "'" + key.bytes + "'";
    case Key::enter: return "enter";
    case Key::line_feed: return "line_feed";
    case Key::break_key: return "break";
    case Key::suspend: return "suspend";
    case Key::backspace: return "backspace";
    case Key::delete_key: return "delete";
    case Key::left: return "left";
    case Key::right: return "right";
    case Key::home: return "home";
    case Key::end: return "end";
    case Key::insert: return "insert";
    case Key::erase_line: return "erase_line";
    case Key::erase_to_end: return "erase_to_end";
    case Key::ignored: return "ignored";
    case Key::resized: return "resized";
    case Key::resumed: return "resumed";
    case Key::input_ended: return "input_ended";
    case Key::cursor_report: return "column " + std::to_string(key.column);
  }
  return "?";
}

// Every key up to the end of the input, as words.
std::string keys_of(const std::vector<std::string>& pieces, SignalKeys signal_keys = {}) {
  ScriptedBytes bytes(pieces);
  TerminalKeys keys(bytes, 200);
  keys.signal_keys = signal_keys;
  std::string words;
  for (int count = 0; count < 100; ++count) {
    const Key key = keys.read_key();
    if (key.kind == Key::input_ended) return words;
    words += (words.empty() ? "" : " ") + shown(key);
  }
  return words + " ...";
}

struct Case {
  const char* name;
  std::vector<std::string> pieces;
  std::string keys;
};

const Case kCases[] = {
    {"plain", {"ab\r\n\x7f\x08\x01\x15"},
     "'a' 'b' enter enter backspace backspace home erase_line"},
    {"esc_alone", {"a\x1b", kGap, "b"}, "'a' erase_line 'b'"},
    {"esc_at_the_end", {"a\x1b"}, "'a'"},
    {"csi", {"\x1b[D\x1b[C\x1b[H\x1b[F\x1b[3~\x1b[2~\x1b[1~\x1b[4~"},
     "left right home end delete insert home end"},
    {"ss3", {"\x1bOD\x1bOC\x1bOH\x1bOF\x1bO3~"}, "left right home end ignored"},
    {"split_by_a_short_wait", {"\x1b", "[", "D"}, "left"},
    {"split_by_a_gap", {"\x1b[", kGap, "Dc"}, "ignored 'D' 'c'"},
    {"unknown_sequences", {"\x1b[15~\x1b[1;5D\x1b[?1h", "x"}, "ignored ignored ignored 'x'"},
    {"meta_with_a_sequence", {"ab\x1b\x1b[Dc"}, "'a' 'b' ignored 'c'"},
    {"meta_with_a_letter", {"\x1bxy"}, "ignored 'y'"},
    {"meta_with_a_character", {"\x1b\xc3\xa9y"}, "ignored 'y'"},
    {"linux_function_key", {"ab\x1b[[Ac"}, "'a' 'b' ignored 'c'"},
    {"broken_by_a_control", {"\x1b[1\x01x"}, "ignored home 'x'"},
    {"too_long", {"\x1b[" + std::string(40, '1') + "~x"}, "ignored 'x'"},
    {"utf8", {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
     "'\xc3\xa9' '\xe2\x82\xac' '\xf0\x9f\x98\x80'"},
    {"utf8_split_by_a_gap", {"\xe2\x82", kGap, "\xac"}, "'\xe2\x82' '\xac'"},
    {"utf8_cut_by_ascii", {"\xc3" "a"}, "'\xc3' 'a'"},
    {"utf8_stray_bytes", {"\xa9\xff"}, "'\xa9' '\xff'"},
    {"c1_controls", {"\xc2\x80\xc2\x85\xc2\x9f\xc2\xa0"}, "ignored ignored ignored '\xc2\xa0'"},
    {"cursor_report", {"\x1b[12;33R\x1b[1;1R"}, "column 32 column 0"},
    {"not_a_cursor_report", {"\x1b[;5R\x1b[3R\x1b[1;0R\x1b[1;R"}, "ignored ignored ignored ignored"},
    {"report_among_keys", {"g\x1b[1;40Ra"}, "'g' column 39 'a'"},
    {"esc_then_report", {"a\x1b\x1b[1;5Rb"}, "'a' erase_line column 4 'b'"},
    {"control_keys", {"\x03\x1a\x1c\x0b\x04\x05\x06\x02"},
     "break ignored break erase_to_end delete end right left"},
    {"resumed_and_resized", {"a", kResumed, kResized, "b"}, "'a' resumed resized 'b'"},
    {"esc_cut_by_a_stop", {"a\x1b", kResumed, "b"}, "'a' ignored 'b'"},
    {"ended_in_a_sequence", {"\x1b[1", kEnd, "x"}, "ignored"},
};

class TerminalKeysTable : public ::testing::TestWithParam<Case> {};

TEST_P(TerminalKeysTable, GivesTheKeys) { EXPECT_EQ(keys_of(GetParam().pieces), GetParam().keys); }

INSTANTIATE_TEST_SUITE_P(Bytes, TerminalKeysTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The terminal's signal characters, wherever the run took them off the terminal; others stay
// what they are.
TEST(TerminalKeys, SignalKeys) {
  const SignalKeys keys{.interrupt = 0x18, .quit = 0x1c, .suspend = 0x1a};
  EXPECT_EQ(keys_of({"\x18\x1c\x1a\x03"}, keys), "break break suspend break");
  EXPECT_EQ(keys_of({"\x18\x1a"}), "ignored ignored");
}

// A timed read gives nothing on a gap, else a whole key, whose bytes may come later than the
// first: a flush that reads keys so never splits one.
TEST(TerminalKeys, ReadWithin) {
  ScriptedBytes bytes({kGap, "\x1b[", "D", kGap, "x"});
  TerminalKeys keys(bytes, 200);
  EXPECT_FALSE(keys.read_key_within(0).has_value());
  const std::optional<Key> arrow = keys.read_key_within(0);
  ASSERT_TRUE(arrow.has_value());
  EXPECT_EQ(arrow->kind, Key::left);
  EXPECT_FALSE(keys.read_key_within(0).has_value());
  EXPECT_EQ(shown(keys.read_key()), "'x'");
}

// The byte that cut a sequence waits in the store for its key, and a flush forgets it.
TEST(TerminalKeys, ReadAhead) {
  ScriptedBytes bytes({"\x1b[1\x01", "y"});
  TerminalKeys keys(bytes, 200);
  EXPECT_EQ(keys.read_key().kind, Key::ignored);
  EXPECT_TRUE(keys.has_read_ahead());
  keys.forget_read_ahead();
  EXPECT_FALSE(keys.has_read_ahead());
  EXPECT_EQ(shown(keys.read_key()), "'y'");
}

}  // namespace
}  // namespace vespalun::host
