// What a terminal would act on rather than show never reaches the model, a
// card or the history; what it would show stays. A table of the sequences
// programs really print, a seeded hostile loop, and real bytes from bash on a
// pseudo-terminal.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/text/utf8.hpp"
#include "terminal/core/core.hpp"
#include "terminal/shaping/shaping.hpp"
#include "terminal_fixture.hpp"

namespace {

using terminal::shaping::strip_ansi;

struct Case {
  const char* what;
  std::string in;
  std::string out;
};

TEST(ControlSequences, TerminalsActOnThemAndShowTheRest) {
  const Case cases[] = {
      {"tput sgr0", "\x1b[1mbold\x1b(B\x1b[m plain", "bold plain"},
      {"a character set", "a\x1b(0qqq\x1b(Bb", "aqqqb"},
      {"save and restore the cursor", "a\x1b" "7b\x1b" "8c", "abc"},
      {"keypad modes", "\x1b=keys\x1b>", "keys"},
      {"reverse index and index", "a\x1bMb\x1b" "Dc", "abc"},
      {"a full reset", "\x1b" "cclean", "clean"},
      {"an alignment test", "\x1b#8x", "x"},
      {"a UTF-8 switch", "\x1b%Gx", "x"},
      {"a tmux passthrough", "a\x1bPtmux;\x1b\x1b]52;c;ZXZpbA==\x07\x1b\\b", "ab"},
      {"an ESC ESC", "a\x1b\x1b[31mb", "ab"},
      {"a lone bell", "done\x07!", "done!"},
      {"NUL, other C0 controls and DEL", std::string("a\0b\x01\x08" "c\x7f", 7), "abc"},
      {"a raw 8-bit CSI", "a\x9b" "31mred", "ared"},
      {"a raw 8-bit OSC", "a\x9d" "0;title\x07" "b", "ab"},
      {"a raw 8-bit DCS and ST", "a\x90q#1\x9c" "b", "ab"},
      {"other raw C1 controls", "a\x84\x85\x8e" "b", "ab"},
      {"C1 controls as UTF-8", "a\xc2\x85\xc2\x9b" "1mb", "ab"},
      {"CAN ends an OSC", "a\x1b]0;title\x18shown", "ashown"},
      {"SUB ends a DCS", "a\x1bPq#0\x1ashown", "ashown"},
      {"CAN ends a CSI", "a\x1b[31\x18shown", "ashown"},
      {"CAN ends an escape", "a\x1b(\x18" "B", "aB"},
      {"a line feed inside a CSI", "a\x1b[3\n1mb", "a\nb"},
      {"ESC before a character", "\x1b\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
      {"0x9B and 0x9C inside characters", "\xe2\x9b\x94 \x1b]0;\xe2\x9c\x93 ok\x07x", "\xe2\x9b\x94 x"},
      {"layout controls", "a\tb\r\nc\x0b\x0c" "d", "a\tb\r\nc\x0b\x0c" "d"},
      {"a broken byte", "a\xff" "b", "a\xef\xbf\xbd" "b"},
      {"a character cut off by the end", "ok \xe2\x9c", "ok \xe2\x9c"},
      {"an ESC at the end", "x\x1b", "x"},
  };
  for (const Case& c : cases) EXPECT_EQ(strip_ansi(c.in), c.out) << c.what;
}

// No ESC, no C0 control but the layout ones, no DEL and no C1 control, read
// as the text's characters are read downstream.
std::string first_control(const std::string& text) {
  const std::string decoded = platform::text::decode_utf8_lossy(text);
  for (std::size_t pos = 0; pos < decoded.size();) {
    const auto step = platform::text::utf8_step(decoded, pos);
    const char32_t c = step.code_point;
    const bool layout = c >= 0x09 && c <= 0x0D;
    if ((c < 0x20 && !layout) || (c >= 0x7F && c <= 0x9F)) return "U+" + std::to_string(c) + " at " + std::to_string(pos);
    pos += step.length;
  }
  return "";
}

// Hostile output built from the bytes that open, close and break sequences.
TEST(ControlSequences, HostileOutputNeverKeepsAControl) {
  const std::string alphabet_parts[] = {
      "\x1b", "[", "]", "P", "X", "^", "_", "\\", "(", "#", "%", "\x07", "\x18", "\x1a", "\x9b", "\x9c", "\x9d",
      "\x90", "\xc2", "\x85", "\xe2", "\x9c\x93", "\xff", "\n", "\r", "\t", "\x08", "\x7f", "\x00", "a", "Z", "1",
      ";", "m", "~", " ", "\xc3\xa9", "\xf0\x9f\x98", "\x80",
  };
  std::mt19937 random(20261227);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(alphabet_parts) - 1);
  std::uniform_int_distribution<int> length(0, 40);
  const std::string shown = "visible text";
  for (int round = 0; round < 50000; ++round) {
    std::string text;
    for (int n = length(random); n > 0; --n) {
      const std::string& part = alphabet_parts[pick(random)];
      text += part.empty() ? std::string(1, '\0') : part;
    }
    const std::string out = strip_ansi(text);
    ASSERT_EQ(first_control(out), "") << "round " << round;
    ASSERT_LE(out.size(), text.size() * 3) << "round " << round;
    ASSERT_EQ(strip_ansi(out), out) << "round " << round;
    // Text before is never touched; CAN always gives the screen back.
    ASSERT_EQ(strip_ansi(shown + text), shown + out) << "round " << round;
    ASSERT_TRUE(strip_ansi(text + "\x18" + shown).ends_with(shown)) << "round " << round;
  }
}

// Bytes as bash really writes them to a pseudo-terminal, through the packet
// the model and the cards are given.
TEST(ControlSequencesIntegration, APacketHoldsOnlyWhatTheTerminalShowed) {
  support::TempDir dir{"vv-controls"};
  support::ScopedEnv env;
  env.set("SHELL", "/bin/bash");
  terminal::core::NativeTerminalCore core{terminal_test::fast_config()};
  auto ack = core.start_and_watch(
      "printf 'a\\x1b(B\\x1b[mb\\x1b7c\\x1b8d\\x1b=e\\x1b>f\\x1bMg\\x1bch\\x07i"
      "\\x1bPtmux;\\x1b\\x1b]52;c;ZXZpbA==\\x07\\x1b\\\\j\\x9b31mk\\x9d0;t\\x07l\\x90q\\x9cm"
      "\\x1b]0;x\\x18n\\x1bPq\\x1ao \\xe2\\x9b\\x94'",
      dir.text(), {}, {});
  ASSERT_TRUE(ack) << ack.error();
  auto session = *core.session(ack->session_id);
  ASSERT_TRUE(session.cells->completion_signal.wait_for(std::chrono::seconds(10)));
  // The stream a remote terminal draws from stays as the program wrote it.
  ASSERT_TRUE(terminal_test::eventually([&] { return terminal_test::output_of(session).ends_with("\xe2\x9b\x94"); }));
  const auto raw = core.drain_new_output(ack->session_id);
  ASSERT_TRUE(raw);
  EXPECT_NE(raw->find("a\x1b(B\x1b[mb\x1b" "7c"), std::string::npos);
  EXPECT_NE(raw->find("\x1b]52;c;ZXZpbA==\x07"), std::string::npos);
  EXPECT_NE(raw->find("\xc2\x9b" "31mk"), std::string::npos);
  auto packet = core.read(ack->session_id);
  ASSERT_TRUE(packet) << packet.error();
  EXPECT_EQ(terminal_test::boundary_of(*packet)["recentOutput"], "abcdefghijklmno \xe2\x9b\x94");
}

}  // namespace
