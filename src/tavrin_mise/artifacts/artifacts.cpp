#include "tavrin_mise/artifacts/artifacts.hpp"

#include <system_error>

#include "platform/fs/fs.hpp"
#include "platform/text/trim.hpp"

namespace tavrin_mise::artifacts {

FunnelArtifacts FunnelArtifacts::skipped(std::string reason) { return FunnelArtifacts{"skipped", std::move(reason)}; }

platform::OrderedJson FunnelArtifacts::to_ordered_json() const {
  platform::OrderedJson out = platform::OrderedJson::object();
  out["status"] = status;
  out["reason"] = reason;
  return out;
}

platform::OrderedJson MiseEnPlaceArtifacts::to_ordered_json() const {
  platform::OrderedJson stake_json = platform::OrderedJson::object();
  stake_json["impossibilities"] = stake.impossibilities;
  stake_json["assumptions"] = stake.assumptions;
  platform::OrderedJson out = platform::OrderedJson::object();
  out["runId"] = run_id;
  out["rawTask"] = raw_task;
  out["notes"] = notes;
  out["worldRecon"] = world_recon.to_ordered_json();
  out["stake"] = std::move(stake_json);
  out["secondBank"] = second_bank;
  if (mockup_vision) out["mockupVision"] = mockup_vision->to_ordered_json();
  if (visual_surfaces) out["visualSurfaces"] = visual_surfaces->to_ordered_json();
  out["funnel"] = funnel.to_ordered_json();
  return out;
}

void append_mockup_and_bank(std::string& out, const MiseEnPlaceArtifacts& record) {
  if (!record.mockup_vision) return;
  const std::string_view body = platform::text::trim(record.mockup_vision->body);
  if (body.empty()) return;
  out += '\n';
  out += FIRST_OPEN_SECTION_HEADING;
  out += "\n\n";
  out += body;
  out += '\n';
}

std::string render_outcome_intent_body(const MiseEnPlaceArtifacts& record) {
  std::string out(OUTCOME_INTENT_HEADING);
  out += "\n\n";
  out += platform::text::trim(record.raw_task);
  out += '\n';
  append_mockup_and_bank(out, record);
  if (record.visual_surfaces && !record.visual_surfaces->named.empty()) {
    out += '\n';
    out += visual_surfaces::render_visual_surfaces(record.visual_surfaces->named);
    out += '\n';
  }
  return out;
}

bool is_plain_run_id(std::string_view run_id) {
  if (run_id.empty() || run_id == "." || run_id == "..") return false;
  return run_id.find('/') == std::string_view::npos && run_id.find('\0') == std::string_view::npos;
}

ArtifactStore ArtifactStore::under_brain_root(const std::filesystem::path& brain_root) {
  return ArtifactStore(brain_root / std::string(ARTIFACTS_FOLDER));
}

std::filesystem::path ArtifactStore::run_dir(std::string_view run_id) const { return root_ / std::string(run_id); }

platform::Result<std::filesystem::path> ArtifactStore::write_miseenplace(const MiseEnPlaceArtifacts& record) const {
  const auto mkdir_error = [](std::string_view text) {
    return platform::fail(std::string(MKDIR_ERROR_PREFIX) + std::string(text));
  };
  if (!is_plain_run_id(record.run_id)) return mkdir_error(UNSAFE_RUN_ID_TEXT);
  if (!root_.is_absolute()) return mkdir_error(RELATIVE_STORE_TEXT);
  const std::filesystem::path folder = run_dir(record.run_id);
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return mkdir_error(error.message());
  // A link planted where the run folder goes must not carry the files
  // somewhere else.
  auto inside = platform::fs::is_contained(root_, folder);
  if (!inside) return mkdir_error(inside.error());
  if (!*inside) return mkdir_error(OUTSIDE_STORE_TEXT);
  if (!std::filesystem::is_directory(folder, error)) {
    return mkdir_error(error ? error.message() : std::string("not a directory"));
  }

  std::string json_text;
  try {
    json_text = platform::dump_pretty(record.to_ordered_json());
  } catch (const std::exception& failure) {
    return platform::fail(std::string(SERIALIZE_ERROR_PREFIX) + failure.what());
  }
  const std::filesystem::path json_path = folder / std::string(MISEENPLACE_FILE);
  if (auto written = platform::fs::write_file_atomic(json_path, json_text); !written) {
    return platform::fail(std::string(WRITE_ERROR_PREFIX) + written.error());
  }
  const std::string intent = render_outcome_intent_body(record);
  if (auto written = platform::fs::write_file_atomic(folder / std::string(OUTCOME_INTENT_FILE), intent); !written) {
    return platform::fail(std::string(OUTCOME_INTENT_ERROR_PREFIX) + written.error());
  }
  return json_path;
}

}  // namespace tavrin_mise::artifacts
