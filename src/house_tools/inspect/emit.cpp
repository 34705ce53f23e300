/*
 * Builds the shown form of a source in three passes and carries edits written against it back to
 * source ranges. The first pass folds data-URI payloads, the second folds lines of base64, the
 * third cuts long lines. Each pass yields text plus a byte map to its own input, and composing the
 * maps ties the final text to the source. Extrapolation projects the source again, finds the exact
 * text in the shown form, and uses the map and the elided ranges to put the real payloads back
 * where the replacement has markers.
 */
#include "house_tools/inspect/emit.hpp"

#include <algorithm>

#include "platform/text/ascii.hpp"
#include "platform/text/chars.hpp"
#include "platform/text/trim.hpp"
#include "platform/text/utf8.hpp"

namespace house_tools::inspect {

namespace {

using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;

constexpr std::string_view DATA_URI_PREFIX = ";base64,";

bool is_payload_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
         c == '=' || c == '_' || c == '-';
}

// One pass: its output and, per output byte plus one, the input offset.
struct PassOut {
  std::string text;
  std::vector<std::size_t> map;
};

// All 14 bytes of the marker map to the first byte of what was folded, so a match that starts at
// the marker starts at the payload.
void emit_marker(PassOut& out, std::size_t at) {
  out.text += GIANT_BASE64_MARKER;
  out.map.insert(out.map.end(), GIANT_BASE64_MARKER.size(), at);
}

void copy_orig_range(PassOut& out, std::string_view input, std::size_t start, std::size_t end) {
  out.text.append(input.substr(start, end - start));
  for (std::size_t i = start; i < end; ++i) out.map.push_back(i);
}

// Keeps the prefix and folds the run after it when that has at least 256 payload characters; 255
// are copied as they are. With the prefix at offset 10 and 300 payload characters, the run starts
// at 18, the range (18, 318) is recorded, and the next byte copied maps to 318.
PassOut fold_data_uri_payloads(std::string_view source, Ranges& elided) {
  PassOut out;
  out.text.reserve(source.size());
  out.map.reserve(source.size() + 1);
  std::size_t i = 0;
  while (i < source.size()) {
    if (source.size() - i >= DATA_URI_PREFIX.size() &&
        platform::text::ascii_eq_ignore_case(source.substr(i, DATA_URI_PREFIX.size()), DATA_URI_PREFIX)) {
      copy_orig_range(out, source, i, i + DATA_URI_PREFIX.size());
      const std::size_t run_start = i + DATA_URI_PREFIX.size();
      std::size_t run_end = run_start;
      while (run_end < source.size() && is_payload_char(source[run_end])) ++run_end;
      if (run_end - run_start >= GIANT_PAYLOAD_MIN) {
        emit_marker(out, run_start);
        elided.emplace_back(run_start, run_end);
      } else {
        copy_orig_range(out, source, run_start, run_end);
      }
      i = run_end;
      continue;
    }
    // Step by whole UTF-8 sequences, so the scan for the prefix moves on from character starts.
    const std::size_t step = platform::text::utf8_step(source, i).length;
    copy_orig_range(out, source, i, i + step);
    i += step;
  }
  // The extra last entry gives the position just past the text a source offset too; fold_lines and
  // the extrapolation both look it up.
  out.map.push_back(source.size());
  return out;
}

// A line without its break, and where its break starts (none for the last
// line when the text does not end in "\n").
struct EmitLine {
  std::size_t start;
  std::size_t end;
  std::optional<std::size_t> break_at;
};

std::vector<EmitLine> split_emit_lines(std::string_view text) {
  std::vector<EmitLine> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t newline = text.find('\n', start);
    if (newline == std::string_view::npos) {
      lines.push_back({start, text.size(), std::nullopt});
      break;
    }
    const std::size_t end = (newline > start && text[newline - 1] == '\r') ? newline - 1 : newline;
    lines.push_back({start, end, end});
    start = newline + 1;
  }
  return lines;
}

// The multiple-of-four test keeps long identifiers or rules of dashes from folding unless their
// length happens to fit. A marker left by the first pass cannot match, as brackets and spaces are
// not payload characters.
bool is_base64_line(std::string_view line) {
  const std::string_view trimmed = platform::text::trim(line);
  return trimmed.size() >= GIANT_PAYLOAD_MIN && trimmed.size() % 4 == 0 &&
         std::all_of(trimmed.begin(), trimmed.end(), is_payload_char);
}

// Pass 2 (fold base64 lines) or pass 3 (cut long lines); `to_source` maps the
// pass input to the source for the ranges pass 2 records.
PassOut fold_lines(std::string_view input, const std::vector<std::size_t>& to_source, bool base64_pass,
                   Ranges& elided) {
  PassOut out;
  out.text.reserve(input.size());
  out.map.reserve(input.size() + 1);
  for (const auto& line : split_emit_lines(input)) {
    const std::string_view body = input.substr(line.start, line.end - line.start);
    if (base64_pass && is_base64_line(body)) {
      emit_marker(out, line.start);
      // The recorded range runs from the line's start to its break, so surrounding blanks are part
      // of the payload and return with it.
      elided.emplace_back(to_source[line.start], to_source[line.break_at.value_or(input.size())]);
    } else if (!base64_pass) {
      // The limit counts characters while the map counts bytes, hence the use of kept.size(). The
      // cut tail gets no entries, so the map jumps from the last kept byte to the break.
      const std::string_view kept = platform::text::take_chars(body, EMIT_LINE_MAX_CHARS);
      copy_orig_range(out, input, line.start, line.start + kept.size());
    } else {
      copy_orig_range(out, input, line.start, line.end);
    }
    if (line.break_at) {
      out.text += '\n';
      out.map.push_back(*line.break_at);
    }
  }
  out.map.push_back(input.size());
  return out;
}

std::vector<std::size_t> compose_maps(const std::vector<std::size_t>& earlier, const std::vector<std::size_t>& pass) {
  std::vector<std::size_t> composed;
  composed.reserve(pass.size());
  // Looks up each pass offset in the earlier map; the clamp keeps the index inside it.
  for (std::size_t m : pass) composed.push_back(earlier[std::min(m, earlier.size() - 1)]);
  return composed;
}

}  // namespace

EmitProjection project_inspect_emit(std::string_view source) {
  Ranges elided;
  PassOut first = fold_data_uri_payloads(source, elided);
  PassOut second = fold_lines(first.text, first.map, true, elided);
  std::vector<std::size_t> second_map = compose_maps(first.map, second.map);
  // Cutting comes last, so a payload longer than 2000 characters is folded whole rather than
  // shortened first.
  PassOut third = fold_lines(second.text, second_map, false, elided);
  EmitProjection projection;
  projection.source_offsets = compose_maps(second_map, third.map);
  projection.text = std::move(third.text);
  // The second pass appended its ranges after those of the first, and payloads are later handed
  // out in source order.
  std::stable_sort(elided.begin(), elided.end());
  projection.elided = std::move(elided);
  return projection;
}

std::optional<platform::Result<std::vector<ExtrapolatedSpan>>> extrapolate_inspect_elision(
    std::string_view source, std::string_view exact, std::string_view replacement) {
  if (exact.find(GIANT_BASE64_MARKER) == std::string_view::npos) return std::nullopt;
  const EmitProjection projection = project_inspect_emit(source);
  std::vector<ExtrapolatedSpan> spans;
  if (exact.empty()) return spans;
  const std::string_view shown = projection.text;
  for (std::size_t at = shown.find(exact); at != std::string_view::npos; at = shown.find(exact, at + exact.size())) {
    const std::size_t start = projection.source_offsets[at];
    const std::size_t after = at + exact.size();
    // The offset after the match closes the span. For a match ending in a marker this is the end
    // of the folded payload, 318 in a fold of (18, 318).
    std::size_t end = after < projection.source_offsets.size() ? projection.source_offsets[after] : source.size();
    // An exact text that ends on a shown character ends right after that
    // character in the source: where a long line was cut, the next shown
    // byte lies past text the model never saw, which the edit must keep.
    if (!exact.ends_with(GIANT_BASE64_MARKER)) end = std::min(end, projection.source_offsets[after - 1] + 1);
    end = std::max(end, start);
    if (end > source.size()) continue;
    std::vector<std::string_view> payloads;
    for (const auto& [from, to] : projection.elided) {
      // Payloads that lie wholly inside the span qualify, in source order.
      if (from >= start && to <= end) payloads.push_back(source.substr(from, to - from));
    }
    std::string rebuilt;
    std::size_t next_payload = 0;
    std::size_t cursor = 0;
    for (std::size_t marker = replacement.find(GIANT_BASE64_MARKER); marker != std::string_view::npos;
         marker = replacement.find(GIANT_BASE64_MARKER, cursor)) {
      // One occurrence with too few payloads fails the whole call, and spans already built are
      // discarded. With fewer markers than payloads, the first payloads are used and the rest
      // leave the text.
      if (next_payload >= payloads.size()) return platform::fail(std::string(MORE_MARKERS_THAN_PAYLOADS_TEXT));
      rebuilt.append(replacement.substr(cursor, marker - cursor));
      rebuilt.append(payloads[next_payload++]);
      cursor = marker + GIANT_BASE64_MARKER.size();
    }
    rebuilt.append(replacement.substr(cursor));
    spans.push_back({start, end, std::move(rebuilt)});
  }
  return spans;
}

}  // namespace house_tools::inspect
