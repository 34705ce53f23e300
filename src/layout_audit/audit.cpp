/*
 * Turns a page's layout JSON into an agent package by parsing it once and running two analyses on
 * the result.
 */
#include "layout_audit/layout_audit.hpp"

#include "layout_audit/occupancy/occupancy.hpp"
#include "layout_audit/receipts/receipt.hpp"

namespace layout_audit {

platform::Result<AgentPackage> audit_json(const platform::Json& value) {
  const snapshot::LayoutSnapshot snapshot = VV_TRY(collect::parse_snapshot(value));
  // Both analyses must use the same configuration, or map and receipts would disagree.
  occupancy::Occupancy map = occupancy::rasterize(snapshot, package::AUDIT_CONFIG);
  std::vector<receipts::Receipt> found = receipts::collect_receipts(snapshot, package::AUDIT_CONFIG);
  return AgentPackage::from_parts(snapshot, std::move(map), std::move(found));
}

}  // namespace layout_audit
