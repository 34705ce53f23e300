#pragma once

// The person's choices about the maker's services, kept in
// "maker-settings.json" in the program's data folder: whether a workspace
// may be uploaded to the analysis service (asked once, off until allowed)
// and whether the usage event of each chat turn is sent (on until turned
// off). A file that cannot be read keeps uploads off.

#include <filesystem>

#include "platform/json.hpp"
#include "platform/result.hpp"

namespace house_tools::analysis {

inline constexpr std::string_view MAKER_SETTINGS_FILE = "maker-settings.json";

struct MakerSettings {
  bool analysis_upload_allowed = false;
  bool analytics_enabled = true;

  bool operator==(const MakerSettings&) const = default;
};

// {"analysisUploadAllowed": bool, "analyticsEnabled": bool}.
platform::Json maker_settings_json(const MakerSettings& settings);

// The file in `data_dir`; the defaults when there is none. A file that does
// not parse keeps uploads off and analytics off: it may have said so.
// In this header for its table of cases.
MakerSettings load_maker_settings(const std::filesystem::path& data_dir);
// Writes every member present in `changes` (an object of booleans) over the
// stored settings; the settings as stored.
// In this header for its tests on a settings folder of their own.
platform::Result<MakerSettings> update_maker_settings(const std::filesystem::path& data_dir,
                                                      const platform::Json& changes);

// The program's data folder's settings; the defaults' safe side (uploads
// off) when the folder cannot be resolved.
MakerSettings current_maker_settings();
platform::Result<MakerSettings> update_current_maker_settings(const platform::Json& changes);

}  // namespace house_tools::analysis
