// What a terminal would act on rather than show never reaches the model, a
// card or the history; what it would show stays. A table of the sequences
// programs really print, a seeded hostile loop, and real bytes from bash on a
// pseudo-terminal and on pipes.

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
      {"a CSI as UTF-8", "a\xc2\x9b" "31mred", "ared"},
      {"an OSC as UTF-8", "a\xc2\x9d" "0;title\x07" "b", "ab"},
      {"a DCS and ST as UTF-8", "a\xc2\x90q#1\xc2\x9c" "b", "ab"},
      {"other C1 controls as UTF-8", "a\xc2\x84\xc2\x85\xc2\x8e" "b", "ab"},
      // A raw byte 0x80-0x9F is no character, so a UTF-8 terminal shows it as
      // U+FFFD: it neither opens nor ends a sequence.
      {"Windows-1252 text", "Reading na\x9eve.txt\nerror: test 7 failed\n",
       "Reading na\xef\xbf\xbdve.txt\nerror: test 7 failed\n"},
      {"raw string introducers", "a\x90" "b\x98" "c\x9d" "d\x9e" "e\x9f" "f",
       "a\xef\xbf\xbd" "b\xef\xbf\xbd" "c\xef\xbf\xbd" "d\xef\xbf\xbd" "e\xef\xbf\xbd" "f"},
      {"a raw CSI byte", "a\x9b" "31mred", "a\xef\xbf\xbd" "31mred"},
      {"other raw C1 bytes", "a\x84\x85\x8e" "b", "a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd" "b"},
      {"a raw ST byte ends no string", "a\x1b]0;title\x9c" "still title\x07" "b", "ab"},
      {"a raw byte inside a CSI", "a\x1b[1\x9e" "b", "a\xef\xbf\xbd" "b"},
      // A string not ended by its ST (or BEL) costs the rest of its line, not
      // the lines up to the next escape or the end; one ended so goes whole,
      // line breaks and all.
      {"a PM introducer as UTF-8 left open", "Reading na\xc2\x9eve.txt\nerror: test 7 failed\n",
       "Reading na\nerror: test 7 failed\n"},
      {"an OSC left open on a terminal's line", "a\x1b]0;t\r\nb\r\n", "a\r\nb\r\n"},
      {"a DCS left open over lines", "a\x1bPq\nb\nc", "a\nb\nc"},
      {"a string ended lines later", "a\x1b]52;c;Zm9v\nYmFy\x07" "b\n", "ab\n"},
      {"a DCS ended by ST lines later", "a\x1bPq\n#0\x1b\\b", "ab"},
      {"a string cut short by a colour", "Reading na\xc2\x9eve.txt\nerror: test 7 failed\n\x1b[31mred\x1b[m",
       "Reading na\nerror: test 7 failed\nred"},
      {"a string cut short by CAN", "a\x1b]0;t\nb\x18" "c", "a\nbc"},
      {"a string cut short by another", "a\xc2\x9ex\ny\xc2\x9ez\nw", "a\ny\nw"},
      {"an escape at the end of a string", "a\x1b]0;t\nb\x1b", "a\nb"},
      {"an unended string after an ended one", "a\x1b]0;t\x07" "b\x1b]0;u\nc", "ab\nc"},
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
    // Nor does anything left open, or cut short by an escape, reach past a
    // line break and a final byte.
    ASSERT_TRUE(strip_ansi(text + "\nm" + shown).ends_with(shown)) << "round " << round;
    ASSERT_TRUE(strip_ansi(text + "\nm" + shown + "\x1b[m").ends_with(shown)) << "round " << round;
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
      "\\x1bPtmux;\\x1b\\x1b]52;c;ZXZpbA==\\x07\\x1b\\\\j\\xc2\\x9b31mk\\xc2\\x9d0;t\\x07l\\xc2\\x90q\\xc2\\x9cm"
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

std::string without_carriage_returns(std::string text) {
  std::erase(text, '\r');
  return text;
}

// A stray 8-bit byte, as text in Windows-1252 or a compiler echoing such a
// source line prints it, costs the model, the card and the history nothing
// after it, on a pseudo-terminal and on pipes alike.
TEST(ControlSequencesIntegration, AStrayEightBitByteKeepsTheOutputAfterIt) {
  support::TempDir dir{"vv-controls"};
  support::ScopedEnv env;
  env.set("SHELL", "/bin/bash");
  terminal::core::NativeTerminalCore core{terminal_test::fast_config()};
  const std::string fffd = "\xef\xbf\xbd";
  const std::string expected = "Reading na" + fffd + "ve.txt\nerror: test 7 failed\n" + "a" + fffd + "b" + fffd + "c" +
                               fffd + "d" + fffd + "e" + fffd + "f" + fffd + "g" + fffd + "h\n" + "caf\xc3\xa9 na" + fffd +
                               "ve\ndone\n";
  for (const bool pty : {true, false}) {
    SCOPED_TRACE(pty ? "pseudo-terminal" : "pipes");
    terminal::session::StartOptions options;
    options.spawn_modality = pty;
    auto ack = core.start_and_watch(
        "printf 'Reading na\\x9eve.txt\\nerror: test 7 failed\\n'; "
        "printf 'a\\x90b\\x98c\\x9dd\\x9fe\\x9bf\\x9cg\\x85h\\n'; "
        // A character split between writes, and a stray byte ending one.
        "printf 'caf\\xc3'; sleep 0.05; printf '\\xa9 na\\x9e'; sleep 0.05; printf 've\\n'; echo done",
        dir.text(), options, {});
    ASSERT_TRUE(ack) << ack.error();
    auto session = *core.session(ack->session_id);
    ASSERT_TRUE(session.cells->completion_signal.wait_for(std::chrono::seconds(10)));
    const auto output = [&] { return without_carriage_returns(terminal_test::output_of(session)); };
    ASSERT_TRUE(terminal_test::eventually([&] { return output().ends_with("done\n"); })) << output();
    // The window's screen is given U+FFFD too, not a control it would obey.
    const auto screen = core.screen_since(ack->session_id, 0, 1 << 20);
    ASSERT_TRUE(screen);
    EXPECT_EQ(without_carriage_returns(screen->text), expected);
    auto packet = core.read(ack->session_id);
    ASSERT_TRUE(packet) << packet.error();
    const auto parsed = platform::Json::parse(*packet);
    const std::string recent = parsed["boundary"]["recentOutput"];
    EXPECT_EQ(without_carriage_returns(recent), expected);
    EXPECT_EQ(first_control(recent), "");
    const std::string receipt = parsed["text"];
    EXPECT_NE(receipt.find("error: test 7 failed\n"), std::string::npos) << receipt;
    EXPECT_NE(receipt.find("Reading na" + fffd + "ve.txt"), std::string::npos) << receipt;
    EXPECT_EQ(first_control(receipt), "");
  }
}

}  // namespace
