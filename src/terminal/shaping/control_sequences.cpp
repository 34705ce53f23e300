#include <string>

#include "platform/text/utf8.hpp"
#include "terminal/shaping/shaping.hpp"

namespace terminal::shaping {
namespace {

// Read as a terminal's parser reads its input (the VT500-series state
// machine that xterm and its kin follow), so that what is dropped is exactly
// what a terminal would act on rather than show, and what it shows stays.

constexpr unsigned char ESC = 0x1B;
constexpr unsigned char BEL = 0x07;
constexpr unsigned char CAN = 0x18;
constexpr unsigned char SUB = 0x1A;
constexpr unsigned char DEL = 0x7F;
constexpr unsigned char ST = 0x9C;
constexpr char32_t REPLACEMENT = 0xFFFD;

enum class State {
  ground,
  escape,         // after ESC, before its final byte
  control,        // a CSI's parameters and intermediates
  string,         // DCS, SOS, PM or APC up to ST
  osc_string,     // OSC up to ST or BEL
};

// One unit of the input: a byte below 0x80, a whole UTF-8 character, a C1
// control (U+0080–U+009F, written as two bytes), a byte run no character can
// be made of, or the start of a character cut off by the end of the text.
struct Unit {
  enum class Kind { ascii, character, c1, invalid, cut_off };
  Kind kind;
  std::size_t length;
  unsigned char value = 0;  // the byte, or the C1 control's code
};

Unit unit_at(std::string_view text, std::size_t pos) {
  const auto byte = static_cast<unsigned char>(text[pos]);
  if (byte < 0x80) return {Unit::Kind::ascii, 1, byte};
  const auto step = platform::text::utf8_step(text, pos);
  using Kind = platform::text::Utf8Step::Kind;
  if (step.kind == Kind::valid) {
    if (step.code_point <= 0x9F) return {Unit::Kind::c1, step.length, static_cast<unsigned char>(step.code_point)};
    return {Unit::Kind::character, step.length};
  }
  if (step.kind == Kind::incomplete) return {Unit::Kind::cut_off, step.length};
  // A raw byte 0x80–0x9F is invalid UTF-8 like any other, as a UTF-8
  // terminal reads it: text in an 8-bit code page ("na\x9Eve" in
  // Windows-1252) shows U+FFFD and opens or ends nothing.
  return {Unit::Kind::invalid, step.length};
}

// The controls a terminal turns into layout rather than acting on in
// secret: tab, line feed, vertical tab, form feed and carriage return.
bool is_layout_control(unsigned char c) { return c >= 0x09 && c <= 0x0D; }

class Stripper {
 public:
  explicit Stripper(std::string_view text) : text_(text) { out_.reserve(text.size()); }

  std::string run() {
    while (pos_ < text_.size()) {
      const Unit unit = unit_at(text_, pos_);
      next_ = pos_ + unit.length;
      if (!string_cut_short_by(unit)) feed(unit, text_.substr(pos_, unit.length));
      pos_ = next_;
      if (pos_ == text_.size() && string_open() &&
          cut_string_at_its_line_break(escape_in_string_ ? escape_at_ : pos_)) {
        pos_ = next_;
      }
    }
    return std::move(out_);
  }

 private:
  // A string ends as it should at its ST (ESC "\" or U+009C), or a BEL for
  // OSC. One that does not, left open at the end of the text or cut short by
  // CAN, SUB, ESC or another C1 control (a C1 control made of mis-decoded
  // text, a program cut off mid-write), ends at its first line break
  // instead, so it costs the rest of its line rather than all the lines up
  // to the next escape or the end. One ended as it should goes whole, line
  // breaks and all.
  bool string_open() const {
    return state_ == State::string || state_ == State::osc_string || escape_in_string_;
  }

  // Whether `unit` cuts the open string short and it was ended at its line
  // break: then the text from that break is read again, the unit with it.
  bool string_cut_short_by(const Unit& unit) {
    if (escape_in_string_) {
      escape_in_string_ = false;
      if (unit.kind == Unit::Kind::ascii && unit.value == '\\') return false;
      return cut_string_at_its_line_break(escape_at_);
    }
    if (state_ != State::string && state_ != State::osc_string) return false;
    const bool cuts = unit.kind == Unit::Kind::c1 ? unit.value != ST
                                                 : unit.kind == Unit::Kind::ascii && (unit.value == CAN || unit.value == SUB);
    return cuts && cut_string_at_its_line_break(pos_);
  }

  // The string's text up to `stop` holds nothing that opens or ends a
  // sequence, so reading it again from its line break shows it and reaches
  // `stop` in the ground state: no byte is read more than twice.
  bool cut_string_at_its_line_break(std::size_t stop) {
    std::size_t resume = text_.substr(0, stop).find('\n', string_body_);
    if (resume == std::string_view::npos) return false;
    if (resume > string_body_ && text_[resume - 1] == '\r') --resume;
    state_ = State::ground;
    escape_in_string_ = false;
    next_ = resume;
    return true;
  }

  void feed(const Unit& unit, std::string_view bytes) {
    switch (unit.kind) {
      case Unit::Kind::c1:
        return c1(unit.value);
      case Unit::Kind::ascii:
        return ascii(unit.value);
      case Unit::Kind::character:
      case Unit::Kind::invalid:
      case Unit::Kind::cut_off:
        return other(unit, bytes);
    }
  }

  // A C1 control means the same wherever it comes: it ends what was open.
  void c1(unsigned char code) {
    escape_has_intermediate_ = false;
    switch (code) {
      case 0x9B:
        state_ = State::control;
        return;
      case 0x9D:
        return open_string(State::osc_string);
      case 0x90:
      case 0x98:
      case 0x9E:
      case 0x9F:
        return open_string(State::string);
      default:
        // ST and every other C1 control: done, nothing shown.
        state_ = State::ground;
        return;
    }
  }

  // The string's text starts just past its introducer.
  void open_string(State state) {
    state_ = state;
    string_body_ = next_;
  }

  void ascii(unsigned char c) {
    // Anywhere: CAN and SUB abandon a sequence (what follows is shown
    // again), ESC starts a new one (or, in a string, may be its ST).
    if (c == CAN || c == SUB) {
      state_ = State::ground;
      return;
    }
    if (c == ESC) {
      escape_in_string_ = state_ == State::string || state_ == State::osc_string;
      escape_at_ = pos_;
      state_ = State::escape;
      escape_has_intermediate_ = false;
      return;
    }
    switch (state_) {
      case State::ground:
        if (c >= 0x20 && c != DEL) out_.push_back(static_cast<char>(c));
        else if (is_layout_control(c)) out_.push_back(static_cast<char>(c));
        return;
      case State::escape:
        return escape(c);
      case State::control:
        // A control inside a sequence acts at once and the sequence goes on.
        if (c < 0x20) {
          if (is_layout_control(c)) out_.push_back(static_cast<char>(c));
          return;
        }
        if (c >= 0x40 && c <= 0x7E) state_ = State::ground;
        return;
      case State::string:
        return;
      case State::osc_string:
        if (c == BEL) state_ = State::ground;
        return;
    }
  }

  // After ESC: intermediates (0x20–0x2F) keep the sequence open, a final
  // byte (0x30–0x7E) ends it; "[", "]", "P", "X", "^" and "_" open a control
  // or a string instead. ESC "\" is ST, which also ends a string.
  void escape(unsigned char c) {
    if (c < 0x20) {
      if (is_layout_control(c)) out_.push_back(static_cast<char>(c));
      return;
    }
    if (c == DEL) return;
    const bool first = !escape_has_intermediate_;
    if (c <= 0x2F) {
      escape_has_intermediate_ = true;
      return;
    }
    escape_has_intermediate_ = false;
    state_ = State::ground;
    if (!first) return;
    switch (c) {
      case '[':
        state_ = State::control;
        return;
      case ']':
        return open_string(State::osc_string);
      case 'P':
      case 'X':
      case '^':
      case '_':
        return open_string(State::string);
      default:
        return;
    }
  }

  // Characters and broken bytes: text in the ground state, part of a string
  // inside one. An ESC or a control sequence cannot hold one, so it ends
  // there and the character is shown as a terminal shows it.
  void other(const Unit& unit, std::string_view bytes) {
    if (state_ == State::string || state_ == State::osc_string) return;
    state_ = State::ground;
    escape_has_intermediate_ = false;
    if (unit.kind == Unit::Kind::character || unit.kind == Unit::Kind::cut_off) {
      out_.append(bytes);
      return;
    }
    // Written out as the character it decodes to, so that no byte left
    // beside a dropped sequence can join another into a C1 control.
    platform::text::append_utf8(out_, REPLACEMENT);
  }

  std::string_view text_;
  std::string out_;
  std::size_t pos_ = 0;
  std::size_t next_ = 0;  // where the unit read at `pos_` ends
  std::size_t string_body_ = 0;
  // An ESC inside a string: its ST when "\" follows, else it cuts it short.
  bool escape_in_string_ = false;
  std::size_t escape_at_ = 0;
  State state_ = State::ground;
  bool escape_has_intermediate_ = false;
};

}  // namespace

std::string strip_ansi(std::string_view text) { return Stripper(text).run(); }

}  // namespace terminal::shaping
