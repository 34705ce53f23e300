/*
 * Builds the design system text from single stances and moves it between memory and the project
 * folder. A fight reads the text once, merges stances into its own copy and writes that copy back
 * whole on sign-off. A read that fails yields an empty text, while a failed write comes back as an
 * error.
 */
#include "tavrin_host/designer/design_system.hpp"

#include <filesystem>
#include <system_error>

#include "platform/fs/beneath.hpp"
#include "platform/fs/fs.hpp"
#include "platform/text/trim.hpp"
#include "platform/text/utf8.hpp"

namespace tavrin_host::designer {

using platform::text::trim;

namespace {

std::filesystem::path design_system_path(std::string_view folder) {
  return std::filesystem::path(std::string(folder)) / std::string(DESIGN_SYSTEM_FILE_NAME);
}

}  // namespace

std::string merge_stance(std::string_view existing, std::string_view stance) {
  const std::string_view kept = trim(existing);
  const std::string_view added = trim(stance);
  if (!kept.empty()) {
    // With "A\n" stored and " B " as the stance this gives "A\n\n---\n\nB", without a line break
    // at the end.
    std::string out(kept);
    out += STANCE_SEPARATOR;
    out += added;
    return out;
  }
  std::string out(DESIGN_SYSTEM_HEADING);
  out += "\n\n";
  out += added;
  out += '\n';
  return out;
}

std::string read_existing_design_system(std::string_view folder) {
  // The text goes to the Designer's model: a link that leads out of the
  // project folder is not followed, as the agent's own reads do not.
  std::error_code error;
  const std::filesystem::path root = std::filesystem::canonical(std::string(folder), error);
  if (error) return {};
  auto text = platform::fs::read_file_inside(root, root / std::string(DESIGN_SYSTEM_FILE_NAME));
  // JSON text must be UTF-8, so other bytes are dropped here, before they can reach a request or
  // an event.
  if (!text || !platform::text::is_valid_utf8(*text)) return {};
  return std::move(*text);
}

platform::Result<void> write_design_system(std::string_view folder, std::string_view text) {
  const std::filesystem::path path = design_system_path(folder);
  auto written = platform::fs::write_file_atomic(path, text);
  if (!written) return platform::fail("Could not write " + path.string() + ": " + written.error());
  return {};
}

}  // namespace tavrin_host::designer
