/*
 * Supplies the colour arithmetic and the names of receipt kinds, and runs the receipt collectors.
 * A CSS colour text goes through `parse_rgb` first; its channels, on a scale of 0 to 255, then
 * feed `chroma` or `contrast_ratio`.
 */
#include <algorithm>
#include <charconv>
#include <cmath>

#include "layout_audit/receipts/receipt.hpp"

namespace layout_audit::receipts {

std::string_view kind_name(ReceiptKind kind) {
  switch (kind) {
    case ReceiptKind::Break: return "break";
    case ReceiptKind::Smell: return "smell";
    case ReceiptKind::Recipe: return "recipe";
    case ReceiptKind::Structure: return "structure";
    case ReceiptKind::Pass: return "pass";
    case ReceiptKind::Meta: return "meta";
  }
  // Reached just for a value outside the enumerators.
  return "meta";
}

// Collects up to four runs of digits and dots and ignores the characters between them. "rgba(12,
// 34, 56, 0.5)" gives 12, 34, 56 and alpha 0.5; with three numbers alpha is 1. "#112233" reads as
// a single number and so gives no colour.
std::optional<Rgba> parse_rgb(std::string_view text) {
  if (text.empty() || text == "transparent") return std::nullopt;
  std::vector<double> numbers;
  std::size_t i = 0;
  while (i < text.size() && numbers.size() < 4) {
    auto piece_char = [](char c) { return (c >= '0' && c <= '9') || c == '.'; };
    if (!piece_char(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && piece_char(text[end])) ++end;
    const std::string_view piece = text.substr(i, end - i);
    double value = 0;
    const auto [stop, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    // A lone dot or "1.2.3" does not read as one number and is dropped.
    if (ec == std::errc() && stop == piece.data() + piece.size()) numbers.push_back(value);
    i = end;
  }
  if (numbers.size() < 3) return std::nullopt;
  return Rgba{numbers[0], numbers[1], numbers[2], numbers.size() > 3 ? numbers[3] : 1.0};
}

// 0 for any grey, 1 for pure red.
double chroma(const Rgba& c) {
  const double hi = std::max({c.r, c.g, c.b});
  const double lo = std::min({c.r, c.g, c.b});
  return (hi - lo) / 255.0;
}

// Undoes the sRGB transfer curve for each channel, then weights the linear values; white gives 1,
// black 0.
double relative_luminance(const Rgba& c) {
  auto f = [](double v) {
    const double s = v / 255.0;
    return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * f(c.r) + 0.7152 * f(c.g) + 0.0722 * f(c.b);
}

// The argument order does not matter. Black on white gives 1.05 / 0.05 = 21, equal colours give 1.
// Alpha is not considered, so a translucent colour counts as opaque.
double contrast_ratio(const Rgba& a, const Rgba& b) {
  const double la = relative_luminance(a);
  const double lb = relative_luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// One list is handed to the three collectors in turn, so changing the order of the calls can
// change the order of the printed receipts.
std::vector<Receipt> collect_receipts(const snapshot::LayoutSnapshot& snapshot, const package::AuditConfig& config) {
  std::vector<Receipt> out;
  spatial_receipts(snapshot, config, out);
  typography_receipts(snapshot, config, out);
  control_receipts(snapshot, config, out);
  return out;
}

}  // namespace layout_audit::receipts
