#pragma once

// The files a finished preparation run leaves in the job's brain folder,
// under "tavrin_mise/<job id>/": "miseenplace.json", everything the run
// settled, and "outcome_intent.md", the same intent for people. Both are
// written whole and replace an earlier run's files of the same job; each
// is swapped in atomically, so a reader never sees half a file. The job id
// must be one plain folder name: an id that would lead out of the store is
// refused before anything is created, and so is a store that is not an
// absolute path (a job without a brain folder would write wherever the
// program happened to start).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json.hpp"
#include "platform/result.hpp"
#include "tavrin_mise/mockup_vision/mockup_vision.hpp"
#include "tavrin_mise/visual_surfaces/visual_surfaces.hpp"
#include "tavrin_mise/world_recon/style.hpp"

namespace tavrin_mise::artifacts {

inline constexpr std::string_view ARTIFACTS_FOLDER = "tavrin_mise";
inline constexpr std::string_view MISEENPLACE_FILE = "miseenplace.json";
inline constexpr std::string_view OUTCOME_INTENT_FILE = "outcome_intent.md";

inline constexpr std::string_view MKDIR_ERROR_PREFIX = "tavrin_mise artifact mkdir: ";
inline constexpr std::string_view SERIALIZE_ERROR_PREFIX = "tavrin_mise artifact serialize: ";
inline constexpr std::string_view WRITE_ERROR_PREFIX = "tavrin_mise artifact write: ";
inline constexpr std::string_view OUTCOME_INTENT_ERROR_PREFIX = "tavrin_mise outcome_intent write: ";
// After MKDIR_ERROR_PREFIX.
inline constexpr std::string_view UNSAFE_RUN_ID_TEXT = "run id is not a plain folder name";
inline constexpr std::string_view OUTSIDE_STORE_TEXT = "run folder lies outside the artifact store";
inline constexpr std::string_view RELATIVE_STORE_TEXT = "artifact store is not an absolute path";

inline constexpr std::string_view OUTCOME_INTENT_HEADING = "# Outcome Intent";
inline constexpr std::string_view FIRST_OPEN_SECTION_HEADING = "## First open (what the user sees)";

// The second bank is never run: its only value is "off" ("Off" when shown).
inline constexpr std::string_view SECOND_BANK_OFF = "off";
inline constexpr std::string_view SECOND_BANK_OFF_DISPLAY = "Off";

struct FunnelArtifacts {
  std::string status;
  std::string reason;

  static FunnelArtifacts skipped(std::string reason);
  platform::OrderedJson to_ordered_json() const;
  bool operator==(const FunnelArtifacts&) const = default;
};

struct StakeRegister {
  std::vector<std::string> impossibilities;
  std::vector<std::string> assumptions;
  bool operator==(const StakeRegister&) const = default;
};

struct MiseEnPlaceArtifacts {
  std::string run_id;
  std::string raw_task;
  std::string notes;
  world_recon::WorldReconDecision world_recon;
  StakeRegister stake;
  std::string second_bank = std::string(SECOND_BANK_OFF);
  std::optional<mockup_vision::MockupVisionArtifacts> mockup_vision;
  std::optional<visual_surfaces::VisualSurfacesArtifacts> visual_surfaces;
  FunnelArtifacts funnel;

  // Declared key order; the optional members only when present.
  platform::OrderedJson to_ordered_json() const;
  bool operator==(const MiseEnPlaceArtifacts&) const = default;
};

// Appends the first-open section when the record holds a non-blank body.
void append_mockup_and_bank(std::string& out, const MiseEnPlaceArtifacts& record);
std::string render_outcome_intent_body(const MiseEnPlaceArtifacts& record);

// Whether `run_id` can name a folder of its own inside the store: not empty,
// not "." or "..", no "/" and no NUL.
bool is_plain_run_id(std::string_view run_id);

class ArtifactStore {
 public:
  explicit ArtifactStore(std::filesystem::path root) : root_(std::move(root)) {}
  // The store of a brain folder: "<brain_root>/tavrin_mise".
  static ArtifactStore under_brain_root(const std::filesystem::path& brain_root);

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path run_dir(std::string_view run_id) const;
  // Creates the run folder and writes both files; the path of
  // "miseenplace.json", or the first failure's text.
  platform::Result<std::filesystem::path> write_miseenplace(const MiseEnPlaceArtifacts& record) const;

 private:
  std::filesystem::path root_;
};

}  // namespace tavrin_mise::artifacts
