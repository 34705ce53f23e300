#pragma once

// Design receipts: one finding each about the rendered page, with the
// measured numbers in its text. `collect_receipts` runs the 34 rules in
// their fixed order (spatial, typography and colour, controls, motion and
// components, then the colour-scheme note that every audit carries); no
// receipt is sorted, capped or removed afterwards.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "layout_audit/package/config.hpp"
#include "layout_audit/snapshot/records.hpp"

namespace layout_audit::receipts {

enum class ReceiptKind { Break, Smell, Recipe, Structure, Pass, Meta };

std::string_view kind_name(ReceiptKind kind);

struct Receipt {
  std::string id;
  std::string text;
  ReceiptKind kind = ReceiptKind::Meta;

  static Receipt make(ReceiptKind kind, std::string_view id, std::string_view text) {
    return Receipt{std::string(id), std::string(text), kind};
  }
  bool operator==(const Receipt&) const = default;
};

struct Rgba {
  double r = 0;
  double g = 0;
  double b = 0;
  double a = 1;
};

// A CSS colour text's numbers: no colour for "", "transparent" or fewer than
// three numbers; alpha 1 when there are exactly three.
std::optional<Rgba> parse_rgb(std::string_view text);
double chroma(const Rgba& c);
double relative_luminance(const Rgba& c);
double contrast_ratio(const Rgba& a, const Rgba& b);

std::vector<Receipt> collect_receipts(const snapshot::LayoutSnapshot& snapshot, const package::AuditConfig& config);

// The three families, in the order `collect_receipts` runs them.
void spatial_receipts(const snapshot::LayoutSnapshot& snapshot, const package::AuditConfig& config,
                      std::vector<Receipt>& out);
void typography_receipts(const snapshot::LayoutSnapshot& snapshot, const package::AuditConfig& config,
                         std::vector<Receipt>& out);
void control_receipts(const snapshot::LayoutSnapshot& snapshot, const package::AuditConfig& config,
                      std::vector<Receipt>& out);

}  // namespace layout_audit::receipts
