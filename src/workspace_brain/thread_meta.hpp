#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/time/clock.hpp"
#include "platform/json.hpp"
#include "platform/json_record/json_record.hpp"
#include "platform/result.hpp"
#include "platform/sqlite/sqlite.hpp"

namespace workspace_brain {

inline constexpr std::string_view META_THREAD_ID_REQUIRED_TEXT = "thread.id is required for update_thread_meta";
inline constexpr std::string_view META_THREAD_VANISHED_TEXT = "update_thread_meta: thread vanished after update";
inline constexpr std::string_view METADATA_NOT_OBJECT_TEXT = "thread metadata must be an object";
inline constexpr std::string_view DEPOSIT_THREAD_ID_REQUIRED_TEXT = "thread_id is required";
inline constexpr std::string_view DEPOSIT_KEY = "currentVersionsDeposit";

// Also readable as [thread].
struct UpdateThreadMetaArgs {
  platform::Json thread;
  static const platform::json_record::RecordReader<UpdateThreadMetaArgs>& json_reader();
};

// Writes the header members the partial thread value carries (metadata is
// merged key by key over the stored object) and returns the stored thread.
// A thread that is not stored gives the input back and writes nothing.
// "updatedAt" is stored only when given, as `brain_time_from_caller` reads it.
platform::Result<platform::Json> update_thread_meta(
    const std::filesystem::path& database, const platform::Json& thread,
    const platform::time::Clock& clock = platform::time::system_clock());

// Title from the user's text over a placeholder title; the header when the
// title changed.
platform::Result<std::optional<platform::Json>> seal_untitled_thread_title(const std::filesystem::path& database,
                                                                          std::string_view thread_id,
                                                                          std::string_view user_text);
// The topic title over a placeholder or over the expected old title.
platform::Result<std::optional<platform::Json>> seal_topic_thread_title(
    const std::filesystem::path& database, std::string_view thread_id, std::string_view topic_title,
    const std::optional<std::string>& expected_old_title);
platform::Result<bool> thread_title_accepts_topic(const std::filesystem::path& database, std::string_view thread_id,
                                                  std::string_view expected_title);

// Records the job and slot ("a" or "b") in the thread's metadata; false when
// there is no such thread. Runs on the caller's connection and transaction.
// In this header for the test of its refusal of metadata that is no object.
platform::Result<bool> stamp_tavrin_slot(platform::sqlite::Connection& connection, std::string_view thread_id,
                                         std::string_view job_id, std::string_view slot,
                                         const platform::time::Clock& clock = platform::time::system_clock());
// Slot A, then slot B when it is another thread; the ids stamped.
platform::Result<std::vector<std::string>> stamp_tavrin_job_on_conn(
    platform::sqlite::Connection& connection, std::string_view job_id, std::string_view thread_a,
    const std::optional<std::string>& thread_b, const platform::time::Clock& clock = platform::time::system_clock());

// The stored CURRENT VERSIONS deposit; nothing on any failure, and a missing
// database file is not created.
std::optional<platform::Json> thread_current_versions_deposit(const std::filesystem::path& database,
                                                              std::string_view thread_id);
// Stores (an object) or removes (anything else) the deposit. Read and write
// run in one write transaction, so a concurrent metadata change is not lost.
platform::Result<void> set_thread_current_versions_deposit(
    const std::filesystem::path& database, std::string_view thread_id, const std::optional<platform::Json>& deposit,
    const platform::time::Clock& clock = platform::time::system_clock());

}  // namespace workspace_brain
