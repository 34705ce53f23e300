#pragma once

// The seal of a paused job, or of a running one as it last kept its place:
// everything the orchestrator needs to go on later, also after a restart,
// in one JSON file per job under
// "<root>/tavrin-seals/<job id>.json". A seal is replaced whole through a
// temporary file that is flushed to disk, renamed over it and its folder
// flushed, so a reader sees the old seal or the new one and a crash right
// after a pause keeps the pause. A job id that is not one plain file name
// names no seal: no operation touches any file for it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"
#include "platform/json_record/json_record.hpp"
#include "platform/result.hpp"
#include "tavrin/prep/prep_receipt.hpp"
#include "tavrin/session/session.hpp"

namespace tavrin::seals {

inline constexpr std::uint32_t SEAL_SCHEMA_VERSION = 1;
inline constexpr std::string_view SEALS_FOLDER = "tavrin-seals";

inline constexpr std::string_view CREATE_DIRECTORY_PREFIX = "Could not create seal directory: ";
inline constexpr std::string_view SERIALIZE_PREFIX = "Could not serialize Tavrin seal: ";
inline constexpr std::string_view WRITE_PREFIX = "Could not write Tavrin seal: ";
inline constexpr std::string_view FINALIZE_PREFIX = "Could not finalize Tavrin seal: ";
inline constexpr std::string_view READ_PREFIX = "Could not read Tavrin seal: ";
inline constexpr std::string_view PARSE_PREFIX = "Could not parse Tavrin seal: ";
inline constexpr std::string_view DELETE_PREFIX = "Could not delete Tavrin seal: ";
// The detail of a write or read refused for a job id that names no seal.
inline constexpr std::string_view NOT_A_PLAIN_JOB_ID_TEXT = "the job id is not a plain file name";

// Why a job paused; the order is the index other code uses.
enum class PauseReason : std::uint8_t { User = 0, Tokens = 1, Provider = 2, Disconnect = 3, Error = 4 };
std::string_view pause_reason_name(PauseReason reason);

// One message of a parallel round, to one coding slot.
struct PendingHandoff {
  std::string slot;
  std::string text;
  bool operator==(const PendingHandoff&) const = default;
};

// The coding send that was in flight when the job paused: one message to one
// slot ("message"), or one round of messages to several slots ("parallel").
struct PendingFlight {
  enum class Kind : std::uint8_t { message, parallel };
  Kind kind = Kind::message;
  std::string text;                      // message
  std::string slot;                      // message
  std::vector<PendingHandoff> handoffs;  // parallel

  static PendingFlight message(std::string text, std::string slot);
  static PendingFlight parallel(std::vector<PendingHandoff> handoffs);

  // "message": kind, text, slot; "parallel": kind, handoffs (slot, text).
  platform::OrderedJson to_json() const;
  bool operator==(const PendingFlight&) const = default;
};

struct TavrinSeal {
  std::uint32_t schema_version = SEAL_SCHEMA_VERSION;
  std::string job_id;
  std::string project_folder;
  std::string outcome_intent;
  std::string notes_for_coding_agent_supervisor;
  std::optional<std::string> thread_id;
  std::uint32_t rounds = 0;
  PauseReason pause_reason = PauseReason::User;
  std::int64_t paused_at_ms = 0;
  session::TavrinSession session;
  prep::PrepReceipt prep;
  std::string driver_model;
  std::optional<PendingFlight> pending_flight;

  // A seal stamped now, with the session's slot-A thread and no pending
  // flight (the caller sets one when a send was in flight).
  static TavrinSeal create(std::string_view job_id, std::string_view project_folder, std::string_view outcome_intent,
                           std::string_view notes, std::uint32_t rounds, PauseReason reason,
                           session::TavrinSession session, prep::PrepReceipt prep, std::string_view driver_model);

  // The thirteen keys in their fixed order.
  platform::OrderedJson to_json() const;
  static const platform::json_record::RecordReader<TavrinSeal>& json_reader();
  bool operator==(const TavrinSeal&) const = default;
};

// In this header for its table of cases.
std::filesystem::path seal_path(const std::filesystem::path& root, std::string_view job_id);
// The file's exact text: two-space indent, no line feed after the last brace.
std::string seal_text(const TavrinSeal& seal);

// A failed write means the pause is not kept; the caller must report it.
[[nodiscard]] platform::Result<void> write_seal(const TavrinSeal& seal, const std::filesystem::path& root);
platform::Result<TavrinSeal> read_seal(const std::filesystem::path& root, std::string_view job_id);
bool seal_exists(const std::filesystem::path& root, std::string_view job_id);
platform::Result<void> delete_seal(const std::filesystem::path& root, std::string_view job_id);
// The job ids of the seals under `root`, in name order; none when the folder
// is missing or unreadable. Temporary files of a write are not seals.
std::vector<std::string> sealed_job_ids(const std::filesystem::path& root);

}  // namespace tavrin::seals

namespace platform::json_record {

// The variant's name, or a one-key object {"name": null}.
template <>
struct ValueReader<tavrin::seals::PauseReason> {
  static Result<tavrin::seals::PauseReason> read(const Node& node, const Context& context);
};

// An object tagged by "kind" at any position.
template <>
struct ValueReader<tavrin::seals::PendingFlight> {
  static Result<tavrin::seals::PendingFlight> read(const Node& node, const Context& context);
};

template <>
struct ValueReader<tavrin::seals::PendingHandoff> {
  static Result<tavrin::seals::PendingHandoff> read(const Node& node, const Context& context);
};

}  // namespace platform::json_record
