#pragma once

// The product's visual surfaces: from the first-open tour, the model names
// the distinct screens to build, each with what it is responsible for. The
// names are kept as returned (trimmed; blank ones dropped, repeats kept).

#include <string>
#include <string_view>
#include <vector>

#include "llm/chat_wire.hpp"
#include "platform/json.hpp"
#include "platform/json_record/json_record.hpp"
#include "platform/result.hpp"
#include "platform/runtime/cancellation_token.hpp"
#include "tavrin_mise/llm/structured.hpp"

namespace tavrin_mise::visual_surfaces {

inline constexpr std::string_view VISUAL_SURFACES_SCHEMA_NAME = "tavrin_mise_visual_surfaces_name";
inline constexpr double VISUAL_SURFACES_TEMPERATURE = 0.4;
inline constexpr std::string_view VISUAL_SURFACES_ERROR_PREFIX = "visual surfaces name: ";
inline constexpr std::string_view EMPTY_LIST_TEXT = "visual surfaces name: empty list";
inline constexpr std::string_view SURFACES_HEADING = "Surfaces to build:";

inline constexpr std::string_view NAME_INSTRUCTION_1 =
    "Imagine you are looking at the finished product described by this outcome intent, mockup vision, and list of "
    "things that must be true.";
inline constexpr std::string_view NAME_INSTRUCTION_2 =
    "Name the distinct visual surfaces that must exist as PascalCase extensionless filenames and describe what "
    "responsibilities from the mockup vision they are responsible for.";

struct VisualSurfaceName {
  std::string name;
  std::string responsibilities;

  // "role" is read as "responsibilities".
  static const platform::json_record::RecordReader<VisualSurfaceName>& json_reader();
  // "name", then "responsibilities" only when not empty.
  platform::OrderedJson to_ordered_json() const;
  platform::Json to_json() const;
  bool operator==(const VisualSurfaceName&) const = default;
};

struct VisualSurfacesNameOut {
  std::vector<VisualSurfaceName> surfaces;

  static const platform::json_record::RecordReader<VisualSurfacesNameOut>& json_reader();
  platform::Json to_json() const;
  bool operator==(const VisualSurfacesNameOut&) const = default;
};

struct VisualSurfacesArtifacts {
  std::vector<VisualSurfaceName> named;

  platform::OrderedJson to_ordered_json() const;
  bool operator==(const VisualSurfacesArtifacts&) const = default;
};

std::string name_user_block(std::string_view intent, const std::vector<std::string>& what_must_be_true,
                            std::string_view mock_text);
platform::Json name_schema();

// Entries with a non-blank name, name and responsibilities trimmed.
std::vector<VisualSurfaceName> collect_names(std::vector<VisualSurfaceName> surfaces);
// The cleaned list, or EMPTY_LIST_TEXT when nothing is left.
platform::Result<std::vector<VisualSurfaceName>> named_from_wake(std::vector<VisualSurfaceName> surfaces);

// "Surfaces to build:" and one "- Name — responsibilities" line each; empty
// when no entry has a name.
std::string render_visual_surfaces(const std::vector<VisualSurfaceName>& surfaces);

std::vector<::llm::ChatMessage> name_messages(std::string_view intent,
                                              const std::vector<std::string>& what_must_be_true,
                                              std::string_view mock_text);

// The naming call; its error is "visual surfaces name: " and the call's error.
platform::Result<::llm::StructuredCompletion<VisualSurfacesNameOut>> run_visual_surfaces_name(
    const llm::CallSettings& settings, std::string_view intent, const std::vector<std::string>& what_must_be_true,
    std::string_view mock_text, const platform::runtime::CancellationToken& cancel);

}  // namespace tavrin_mise::visual_surfaces
