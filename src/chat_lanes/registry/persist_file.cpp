/*
 * Converts between the JSON text of the bindings file and the in-memory tables. Loading first
 * reads the text into a plain record, then copies it table by table, leaving out what is blank or
 * empty, and last checks the split layouts against the columns. Writing applies the same window
 * rules to what it puts out and leaves the caller's tables unchanged. Both directions share the
 * column clean-up and the two-chat test, so they agree on what counts as a split view.
 */
#include "chat_lanes/registry/persist_file.hpp"

#include "chat_lanes/identity/binding_json.hpp"
#include "chat_lanes/registry/normalize.hpp"
#include "platform/json.hpp"
#include "platform/json_record/json_record.hpp"
#include "platform/text/text.hpp"

namespace chat_lanes::registry {

namespace {

// Mirrors the file's keys before any repair. The window tables are optional, so a file with
// bindings alone still loads.
struct PersistFileRecord {
  std::vector<workspace_files::paths::ChatBinding> bindings;
  std::map<std::string, std::vector<std::string>> seated_side_by_window;
  std::map<std::string, desk::WindowLayout> layout_by_window;
  std::map<std::string, std::vector<std::string>> columns_by_window;

  static const platform::json_record::RecordReader<PersistFileRecord>& json_reader() {
    static const auto reader = platform::json_record::RecordReader<PersistFileRecord>("PersistFile")
                                   .required("bindings", &PersistFileRecord::bindings)
                                   .optional("seatedSideByWindow", &PersistFileRecord::seated_side_by_window)
                                   .optional("layoutByWindow", &PersistFileRecord::layout_by_window)
                                   .optional("columnsByWindow", &PersistFileRecord::columns_by_window);
    return reader;
  }
};

bool blank(std::string_view text) { return platform::text::is_blank(text); }

// A split view needs two chats to be worth restoring; one with fewer opens
// classic. The columns table keeps what it has either way.
bool keeps_split_view(const std::map<std::string, std::vector<std::string>>& columns, const std::string& label) {
  auto found = columns.find(label);
  return found != columns.end() && sanitize_columns(found->second).size() >= 2;
}

}  // namespace

platform::Result<PersistedTables> parse_persist_file(std::string_view text) {
  auto record = PersistFileRecord::json_reader().read_text(text);
  if (!record) return platform::fail(std::move(record.error()));

  PersistedTables tables;
  for (workspace_files::paths::ChatBinding& binding : record->bindings) {
    if (blank(binding.chat_id) || blank(binding.main.folder)) continue;
    // The map key is a copy, because the binding moved in beside it keeps its own chat_id. When
    // two bindings carry the same id, the later one in the file wins.
    std::string key = binding.chat_id;
    tables.bindings.insert_or_assign(std::move(key), std::move(binding));
  }
  for (const auto& [label, chats] : record->seated_side_by_window) {
    if (blank(label)) continue;
    std::set<std::string> seated;
    for (const std::string& chat : chats) {
      std::string_view trimmed = platform::text::trim(chat);
      // The set merges repeats and sorts the chats, so the file's order of side chats is not kept.
      if (!trimmed.empty()) seated.emplace(trimmed);
    }
    if (!seated.empty()) tables.seated_side.emplace(label, std::move(seated));
  }
  for (const auto& [label, chats] : record->columns_by_window) {
    if (blank(label)) continue;
    auto kept = sanitize_columns(chats);
    if (!kept.empty()) tables.columns.emplace(label, std::move(kept));
  }
  for (const auto& [label, layout] : record->layout_by_window) {
    // Classic is expressed by having no entry, so a label missing from the layouts table means
    // classic.
    if (blank(label) || layout != desk::WindowLayout::columns) continue;
    tables.layouts.emplace(label, layout);
  }
  // Has to run after both tables are filled, since a layout is judged by the columns loaded for
  // its label.
  for (auto it = tables.layouts.begin(); it != tables.layouts.end();) {
    if (keeps_split_view(tables.columns, it->first)) {
      ++it;
      continue;
    }
    // A split layout with the single column "a" loses both its layout and that column. A column
    // list whose label has no layout entry is not visited here and stays.
    tables.columns.erase(it->first);
    it = tables.layouts.erase(it);
  }
  return tables;
}

std::string render_persist_file(const PersistedTables& tables) {
  platform::OrderedJson bindings = platform::OrderedJson::array();
  for (const auto& [chat, binding] : tables.bindings) bindings.push_back(identity::to_ordered_json(binding));

  platform::OrderedJson seated = platform::OrderedJson::object();
  for (const auto& [label, chats] : tables.seated_side) {
    if (blank(label) || chats.empty()) continue;
    seated[label] = std::vector<std::string>(chats.begin(), chats.end());
  }

  platform::OrderedJson columns = platform::OrderedJson::object();
  for (const auto& [label, chats] : tables.columns) {
    if (blank(label)) continue;
    auto kept = sanitize_columns(chats);
    if (!kept.empty()) columns[label] = std::move(kept);
  }

  platform::OrderedJson layouts = platform::OrderedJson::object();
  for (const auto& [label, layout] : tables.layouts) {
    if (blank(label) || layout != desk::WindowLayout::columns) continue;
    // Dropping the layout leaves the columns written above alone: a lone column is still saved,
    // and on the next load it survives because no layout entry points at it.
    if (!keeps_split_view(tables.columns, label)) continue;
    layouts[label] = desk::layout_name(layout);
  }

  platform::OrderedJson file = platform::OrderedJson::object();
  file["bindings"] = std::move(bindings);
  file["seatedSideByWindow"] = std::move(seated);
  file["layoutByWindow"] = std::move(layouts);
  file["columnsByWindow"] = std::move(columns);
  return platform::dump_pretty(file);
}

}  // namespace chat_lanes::registry
