#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"
#include "platform/json_record/json_record.hpp"
#include "platform/result.hpp"
#include "platform/sqlite/sqlite.hpp"
#include "platform/time/clock.hpp"

namespace workspace_brain {

// What deleting threads needs of the workspace mutation journal: dropping the
// journal rows of the deleted threads, on the caller's connection.
class ThreadMutationJournal {
 public:
  virtual ~ThreadMutationJournal() = default;
  virtual platform::Result<void> delete_mutations_for_threads(platform::sqlite::Connection& connection,
                                                              const std::vector<std::string>& thread_ids) const = 0;
};

// Stands in until the mutation journal exists: its rows are left alone.
class NoMutationJournalYet final : public ThreadMutationJournal {
 public:
  platform::Result<void> delete_mutations_for_threads(platform::sqlite::Connection&,
                                                      const std::vector<std::string>&) const override {
    return {};
  }
};

struct DeleteThreadsArgs {
  std::vector<std::string> thread_ids;
  std::optional<platform::Json> tab_thread_map;  // absent or null: left alone
  std::string tavrin_job_id;
  std::string thread_id_b;
  static const platform::json_record::RecordReader<DeleteThreadsArgs>& json_reader();
};

struct TavrinUnitBind {
  std::string job_id;
  std::string thread_id;
  std::string thread_id_b;
  static const platform::json_record::RecordReader<TavrinUnitBind>& json_reader();
};

struct ArchiveTavrinUnitsArgs {
  std::vector<TavrinUnitBind> units;
  std::string updated_at;
  static const platform::json_record::RecordReader<ArchiveTavrinUnitsArgs>& json_reader();
};

using LiveJobIds = std::set<std::string>;

// Each runs in one write transaction: a refusal or failure leaves the
// database as it was, job stamps included.
platform::Result<std::vector<std::string>> delete_thread_unit(const std::filesystem::path& database,
                                                              const DeleteThreadsArgs& args, const LiveJobIds& live,
                                                              const ThreadMutationJournal& journal);
platform::Result<std::vector<std::string>> mutate_thread_unit(
    const std::filesystem::path& database, std::string_view thread_id, std::string_view thread_id_b,
    std::string_view tavrin_job_id, bool unarchive, std::string_view updated_at, const LiveJobIds& live,
    const platform::time::Clock& clock = platform::time::system_clock());
platform::Result<std::vector<std::string>> archive_tavrin_units(
    const std::filesystem::path& database, const std::vector<TavrinUnitBind>& units, std::string_view updated_at,
    const LiveJobIds& live, const platform::time::Clock& clock = platform::time::system_clock());

}  // namespace workspace_brain
