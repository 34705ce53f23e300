/*
 * Turns a brief's JSON into a checked TavrinBrief and, as a later step, replaces the file and
 * skill paths it names with their text. parse_brief and create share checked_leading_fields, so a
 * bad folder or outcome gives the same message either way. materialize_pass_forward then resolves
 * each entry to a path inside an allowed folder and reads it through read_capped_text, which adds
 * to one running total for files and skills alike. Errors travel back as failed results, and the
 * first one ends the work without returning a partly filled brief.
 */
#include "tavrin/brief/brief.hpp"

#include <system_error>

#include "platform/fs/fs.hpp"
#include "platform/text/trim.hpp"
#include "platform/text/utf8.hpp"

namespace tavrin::brief {

namespace {

namespace stdfs = std::filesystem;

std::string trimmed(std::string_view text) { return std::string(platform::text::trim(text)); }

// The project folder and outcome trimmed and checked, in the order the
// messages are promised: folder blank, outcome blank, folder not a folder.
platform::Result<std::pair<std::string, std::string>> checked_leading_fields(std::string_view project_folder,
                                                                              std::string_view outcome_intent) {
  std::string folder = trimmed(project_folder);
  std::string outcome = trimmed(outcome_intent);
  if (folder.empty()) return platform::fail(std::string(NO_PROJECT_FOLDER_TEXT));
  if (outcome.empty()) return platform::fail(std::string(NO_OUTCOME_TEXT));
  // With an error_code the check does not throw: a missing or unreachable folder simply counts as
  // no directory and gets the same message.
  std::error_code error;
  if (!stdfs::is_directory(stdfs::path(folder), error)) {
    return platform::fail(std::string(NOT_A_DIRECTORY_PREFIX) + folder);
  }
  return std::pair{std::move(folder), std::move(outcome)};
}

// Drops blank entries but keeps order and duplicates: {" a.md ", "  ", "a.md"} becomes {"a.md",
// "a.md"}, and the file is then read and counted twice.
std::vector<std::string> trimmed_entries(const std::vector<std::string>& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries) {
    std::string text = trimmed(entry);
    if (!text.empty()) out.push_back(std::move(text));
  }
  return out;
}

std::string file_name_or(const stdfs::path& path, std::string_view fallback) {
  std::string name = path.filename().string();
  // The name ends up in the notes or as a skill's name, next to text already checked to be UTF-8,
  // so a name in another encoding is replaced by the fallback.
  if (name.empty() || !platform::text::is_valid_utf8(name)) return std::string(fallback);
  return name;
}

// The whole file as UTF-8 text, refused past the per-file cap or once the
// brief's running total would pass the overall cap.
platform::Result<std::string> read_capped_text(const stdfs::path& path, std::string_view kind,
                                               std::uintmax_t& total) {
  const std::string prefix = "Tavrin could not read " + std::string(kind) + " entry " + path.string() + ": ";
  std::error_code error;
  const std::uintmax_t size = stdfs::file_size(path, error);
  if (error) return platform::fail(prefix + error.message());
  auto content = platform::fs::read_file(path);
  if (!content) return platform::fail(prefix + content.error());
  // The size is asked for before the read and the file may change in between, so either figure
  // being over the cap is enough to refuse. The cap itself is allowed: 1048576 bytes pass, 1048577
  // do not.
  if (size > MAX_PASS_FORWARD_FILE_BYTES || content->size() > MAX_PASS_FORWARD_FILE_BYTES) {
    return platform::fail("Tavrin " + std::string(kind) + " entry " + path.string() + " is larger than " +
                          std::to_string(MAX_PASS_FORWARD_FILE_BYTES) + " bytes.");
  }
  // `total` belongs to the caller and carries over from entry to entry. Four files of 1048576
  // bytes reach exactly 4194304 and pass; one more byte in a fifth fails.
  total += content->size();
  if (total > MAX_PASS_FORWARD_TOTAL_BYTES) {
    return platform::fail("Tavrin files and skills together are larger than " +
                          std::to_string(MAX_PASS_FORWARD_TOTAL_BYTES) + " bytes.");
  }
  // Checked last, so an oversized binary file is reported for its size and not for its encoding.
  if (!platform::text::is_valid_utf8(*content)) return platform::fail(prefix + std::string(NOT_UTF8_TEXT));
  return content;
}

}  // namespace

const platform::json_record::RecordReader<TavrinBrief>& TavrinBrief::json_reader() {
  // Each alias is another accepted key for the field declared just before it, so the order of this
  // chain matters. Only the folder and the outcome must be present; whether they are blank is left
  // to checked_leading_fields.
  static const auto reader = platform::json_record::RecordReader<TavrinBrief>("TavrinBrief")
                                 .required("project_folder", &TavrinBrief::project_folder)
                                 .alias("projectFolder")
                                 .required("outcome_intent", &TavrinBrief::outcome_intent)
                                 .alias("outcomeIntent")
                                 .alias("desiredOutcome")
                                 .alias("desired_outcome")
                                 .optional("notes_for_coding_agent_supervisor",
                                           &TavrinBrief::notes_for_coding_agent_supervisor)
                                 .alias("notesForCodingAgentSupervisor")
                                 .optional("files", &TavrinBrief::files)
                                 .alias("passForward")
                                 .optional("skills", &TavrinBrief::skills)
                                 .optional("system", &TavrinBrief::system)
                                 .optional("llm", &TavrinBrief::llm)
                                 .optional("brain_root", &TavrinBrief::brain_root);
  return reader;
}

platform::Result<TavrinBrief> parse_brief(std::string_view text) {
  auto read = TavrinBrief::json_reader().read_text(text);
  if (!read) return platform::fail(std::string(BRIEF_INVALID_PREFIX) + read.error());
  // A failure here is returned as it stands, without BRIEF_INVALID_PREFIX, which marks only JSON
  // that could not be read as a brief.
  auto [folder, outcome] = VV_TRY(checked_leading_fields(read->project_folder, read->outcome_intent));
  TavrinBrief out;
  out.project_folder = std::move(folder);
  out.outcome_intent = std::move(outcome);
  out.notes_for_coding_agent_supervisor = trimmed(read->notes_for_coding_agent_supervisor);
  out.files = trimmed_entries(read->files);
  out.skills = trimmed_entries(read->skills);
  out.system = trimmed(read->system);
  // Taken over untrimmed; backend_model_config_from_overlay does the trimming when the settings
  // are used.
  out.llm = std::move(read->llm);
  out.brain_root = trimmed(read->brain_root);
  return out;
}

platform::Result<TavrinBrief> TavrinBrief::create(std::string_view project_folder, std::string_view outcome_intent,
                                                  std::string notes) {
  auto [folder, outcome] = VV_TRY(checked_leading_fields(project_folder, outcome_intent));
  // The remaining fields keep their empty defaults, so such a brief has no files or skills to
  // materialize and no model override.
  TavrinBrief out;
  out.project_folder = std::move(folder);
  out.outcome_intent = std::move(outcome);
  out.notes_for_coding_agent_supervisor = trimmed(notes);
  return out;
}

std::optional<BackendModelConfig> TavrinBrief::backend_model_config() const {
  // The result can also be empty when an override is present, namely when its key, model, endpoint
  // and provider are all blank.
  if (!llm) return std::nullopt;
  return backend_model_config_from_overlay(*llm);
}

namespace {

// The file one passed-forward (kind "files") or skill (kind "skills") entry
// names: absolute, or relative to the project folder; it must be a regular
// file inside the project folder (links resolved). The canonical path.
platform::Result<stdfs::path> resolve_package_file_path(const stdfs::path& project_folder, std::string_view entry,
                                                        std::string_view kind) {
  // Trimmed again because a brief that did not come through parse_brief can reach this point too.
  const stdfs::path given(trimmed(entry));
  // With the project at /work/app, "docs/a.md" becomes /work/app/docs/a.md. An entry such as
  // "../b.md" is joined the same way and left for the containment check to refuse.
  const stdfs::path path = given.is_absolute() ? given : project_folder / given;
  // Containment comes first, so that a brief cannot even learn which files
  // exist outside its project.
  auto inside = platform::fs::resolve_inside(project_folder, path);
  if (!inside) {
    return platform::fail("Tavrin " + std::string(kind) + " entry is outside the project folder: " + path.string());
  }
  std::error_code error;
  if (!stdfs::is_regular_file(*inside, error)) {
    return platform::fail("Tavrin " + std::string(kind) + " entry is not a readable file: " + path.string());
  }
  // Callers read the resolved path that passed the checks, not the spelling given in the entry,
  // which might lead through a link.
  return *inside;
}

}  // namespace

platform::Result<std::filesystem::path> program_skills_folder() {
  // The application's data folder as the desktop names it (its folder name
  // is the program's, as every store under the data root uses it).
  auto data = platform::fs::data_root();
  if (!data) return platform::fail(data.error());
  return *data / "VudovoVeviz" / PROGRAM_SKILLS_FOLDER_NAME;
}

platform::Result<TavrinBrief> materialize_pass_forward(TavrinBrief brief) {
  std::vector<stdfs::path> trusted;
  // An unknown data folder is not an error here: the list stays empty and skills are held to the
  // project folder like files.
  if (auto folder = program_skills_folder()) trusted.push_back(std::move(*folder));
  return materialize_pass_forward(std::move(brief), trusted);
}

platform::Result<TavrinBrief> materialize_pass_forward(TavrinBrief brief,
                                                       const std::vector<stdfs::path>& trusted_skill_folders) {
  // Shared by both loops below, so files that use 3 MiB leave 1 MiB for the skills.
  std::uintmax_t total = 0;
  if (!brief.files.empty()) {
    std::string material;
    for (const auto& entry : brief.files) {
      const stdfs::path path = VV_TRY(resolve_package_file_path(brief.project_folder, entry, "files"));
      const std::string content = VV_TRY(read_capped_text(path, "files", total));
      const std::string name = file_name_or(path, "file");
      if (!material.empty()) material += "\n\n";
      material += "--- Passed-forward material: " + name + " ---\n" + content + "\n--- End: " + name + " ---";
    }
    const std::string notes = trimmed(brief.notes_for_coding_agent_supervisor);
    // The brief's own notes stay in front of the material. Without any, the material stands alone,
    // with no blank lines before it.
    brief.notes_for_coding_agent_supervisor = notes.empty() ? std::move(material) : notes + "\n\n" + material;
    // Emptying the list keeps a second call on the returned brief from appending the same material
    // again.
    brief.files.clear();
  }
  // `skills` keeps its entries, so a repeated call reads them afresh; clearing first stops the
  // texts from doubling.
  brief.skill_texts.clear();
  // Gives an empty optional instead of an error, so that the caller can still try the project
  // folder. Relative entries are skipped because they are relative to the project.
  const auto trusted_skill = [&](std::string_view entry) -> std::optional<stdfs::path> {
    const stdfs::path given(trimmed(entry));
    if (!given.is_absolute()) return std::nullopt;
    for (const auto& folder : trusted_skill_folders) {
      auto inside = platform::fs::resolve_inside(folder, given);
      std::error_code error;
      if (inside && stdfs::is_regular_file(*inside, error)) return *inside;
    }
    return std::nullopt;
  };
  for (const auto& entry : brief.skills) {
    // The trusted folders are tried first. An absolute path in none of them must lie in the
    // project, and otherwise fails with the project folder's message.
    std::optional<stdfs::path> own = trusted_skill(entry);
    const stdfs::path path = own ? *own : VV_TRY(resolve_package_file_path(brief.project_folder, entry, "skills"));
    std::string content = VV_TRY(read_capped_text(path, "skills", total));
    brief.skill_texts.push_back(SkillText{file_name_or(path, "skill"), std::move(content)});
  }
  return brief;
}

}  // namespace tavrin::brief
