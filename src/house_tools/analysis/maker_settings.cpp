/*
 * Keeps two yes/no choices as a small JSON object on disk, with fallbacks that depend on how a
 * load went wrong. An update loads the stored values, lays the given changes over them and writes
 * the whole object back under one lock, while a plain load takes no lock. The functions that take
 * a folder do the work, and the "current" pair calls them with the program's own data folder.
 */
#include "house_tools/analysis/maker_settings.hpp"

#include <mutex>

#include "platform/fs/fs.hpp"
#include "workspace_files/roots/data_roots.hpp"

namespace house_tools::analysis {

namespace {

std::mutex& settings_mutex() {
  static std::mutex mutex;
  return mutex;
}

bool read_flag(const platform::Json& object, const char* key, bool fallback) {
  const auto it = object.find(key);
  // A member of another type counts as missing, so 1 or "true" yields the fallback, where
  // `get<bool>` would throw.
  return it != object.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

}  // namespace

platform::Json maker_settings_json(const MakerSettings& settings) {
  return platform::Json{{"analysisUploadAllowed", settings.analysis_upload_allowed},
                        {"analyticsEnabled", settings.analytics_enabled}};
}

MakerSettings load_maker_settings(const std::filesystem::path& data_dir) {
  const std::filesystem::path path = data_dir / MAKER_SETTINGS_FILE;
  std::error_code ec;
  // The status is the link's own, so a link that points nowhere still counts as a file, fails to
  // be read below and turns both choices off.
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return {};
  auto text = platform::fs::read_file(path);
  if (!text) return MakerSettings{false, false};
  // With exceptions off, bad JSON comes back as a discarded value, which the object check below
  // catches together with arrays and bare numbers.
  const platform::Json parsed = platform::Json::parse(*text, nullptr, false);
  if (!parsed.is_object()) return MakerSettings{false, false};
  MakerSettings settings;
  settings.analysis_upload_allowed = read_flag(parsed, "analysisUploadAllowed", false);
  settings.analytics_enabled = read_flag(parsed, "analyticsEnabled", true);
  return settings;
}

platform::Result<MakerSettings> update_maker_settings(const std::filesystem::path& data_dir,
                                                      const platform::Json& changes) {
  if (!changes.is_object()) return platform::fail(std::string("maker settings must be an object"));
  std::lock_guard lock(settings_mutex());
  // Loaded inside the lock, so that two updates at once in this process cannot lose each other's
  // change. Over a file that does not parse, {"analysisUploadAllowed": true} stores true and
  // false, since the load gave both as off.
  MakerSettings settings = load_maker_settings(data_dir);
  for (const auto& [key, member] : {std::pair{"analysisUploadAllowed", &settings.analysis_upload_allowed},
                                    std::pair{"analyticsEnabled", &settings.analytics_enabled}}) {
    const auto it = changes.find(key);
    if (it == changes.end()) continue;
    // Nothing has been written yet, so one bad value rejects the whole update, including a good
    // one merged before it.
    if (!it->is_boolean()) return platform::fail(std::string("`") + key + "` must be true or false");
    *member = it->get<bool>();
  }
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  if (ec) return platform::fail("Could not create the data folder: " + ec.message());
  VV_TRY(platform::fs::write_file_atomic(data_dir / MAKER_SETTINGS_FILE,
                                         maker_settings_json(settings).dump(2, ' ', false,
                                                                            platform::Json::error_handler_t::replace) +
                                             "\n"));
  return settings;
}

MakerSettings current_maker_settings() {
  auto data = workspace_files::roots::virelo_app_data_root();
  if (!data) return MakerSettings{false, true};
  return load_maker_settings(*data);
}

platform::Result<MakerSettings> update_current_maker_settings(const platform::Json& changes) {
  auto data = workspace_files::roots::virelo_app_data_root();
  if (!data) return platform::fail(data.error());
  return update_maker_settings(*data, changes);
}

}  // namespace house_tools::analysis
