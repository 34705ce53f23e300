#pragma once

// The brief a job starts from: where the project is, what outcome the user
// wants, notes for the orchestrator, files and skills to pass forward, host
// system text, a model override and the workspace brain's folder. Briefs
// arrive from the desktop, the peer server and the gateway, so the files and
// skills they name are only read from inside the project folder, and only
// up to a size that fits a model's context.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json_record/json_record.hpp"
#include "platform/result.hpp"
#include "tavrin/brief/model_settings.hpp"

namespace tavrin::brief {

inline constexpr std::string_view BRIEF_INVALID_PREFIX = "Tavrin brief arguments are invalid: ";
inline constexpr std::string_view NO_PROJECT_FOLDER_TEXT = "Tavrin requires project_folder.";
inline constexpr std::string_view NO_OUTCOME_TEXT = "Tavrin requires outcome_intent.";
inline constexpr std::string_view NOT_A_DIRECTORY_PREFIX = "Tavrin project_folder is not a directory: ";
// What a file that is not UTF-8 text fails with.
inline constexpr std::string_view NOT_UTF8_TEXT = "stream did not contain valid UTF-8";

// One passed-forward file or skill may hold at most this many bytes, and all
// of a brief's files and skills together at most the total: their texts go
// into every prompt of the job.
inline constexpr std::uintmax_t MAX_PASS_FORWARD_FILE_BYTES = 1024 * 1024;
inline constexpr std::uintmax_t MAX_PASS_FORWARD_TOTAL_BYTES = 4 * 1024 * 1024;

struct SkillText {
  std::string skill_name;
  std::string skill_content;
  bool operator==(const SkillText&) const = default;
};

struct TavrinBrief {
  std::string project_folder;
  std::string outcome_intent;
  std::string notes_for_coding_agent_supervisor;
  std::vector<std::string> files;
  std::vector<std::string> skills;
  std::string system;
  std::optional<OptionalLlmOverlay> llm;
  std::string brain_root;
  // Filled by materialize_pass_forward; never read from JSON.
  std::vector<SkillText> skill_texts;

  // The brief of a resumed job, from its three leading fields.
  static platform::Result<TavrinBrief> create(std::string_view project_folder, std::string_view outcome_intent,
                                              std::string notes);

  // The override's settings for the coding backend, if it sets any.
  std::optional<BackendModelConfig> backend_model_config() const;

  static const platform::json_record::RecordReader<TavrinBrief>& json_reader();
  bool operator==(const TavrinBrief&) const = default;
};

// Reads and checks a brief from its JSON text.
platform::Result<TavrinBrief> parse_brief(std::string_view text);

// Reads the passed-forward files into the notes (then empties `files`) and
// the skill files into `skill_texts`. The first entry that fails ends it.
// A skill entry may also be an absolute path inside `trusted_skill_folders`:
// the folders of the program's own built-in skills, which the host adds to
// every job. Every other entry stays held to the project folder.
platform::Result<TavrinBrief> materialize_pass_forward(TavrinBrief brief,
                                                       const std::vector<std::filesystem::path>& trusted_skill_folders);
// The same, trusting the program's built-in skills folder.
platform::Result<TavrinBrief> materialize_pass_forward(TavrinBrief brief);

inline constexpr std::string_view PROGRAM_SKILLS_FOLDER_NAME = "tavrin-bundled-skills";
// Where the host writes the program's built-in skills: the application's
// data folder ($XDG_DATA_HOME/VudovoVeviz) joined with
// PROGRAM_SKILLS_FOLDER_NAME. Nothing is created.
platform::Result<std::filesystem::path> program_skills_folder();

}  // namespace tavrin::brief
