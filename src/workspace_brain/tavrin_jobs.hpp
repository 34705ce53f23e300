#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace workspace_brain {

// One job of the Tavrin host controller's registry, as the brain and the
// in-flight menu read it.
struct TavrinJobView {
  std::string id;
  std::string status;  // "running", "paused", "cancelling", ...
  std::string outcome_intent;
  std::string project_folder;
  std::string kind;  // "lite" for a Lite job
};

// What the brain and the chat lanes need of the Tavrin host controller.
class TavrinJobRegistry {
 public:
  virtual ~TavrinJobRegistry() = default;
  virtual std::vector<TavrinJobView> snapshot() const = 0;
  virtual std::optional<std::string> coding_thread_for(std::string_view job_id) const = 0;
  virtual std::optional<std::string> coding_thread_b_for(std::string_view job_id) const = 0;
  // The jobs whose status is "running" or "cancelling".
  virtual std::set<std::string> live_job_ids() const = 0;
};

// Stands in until the Tavrin host controller exists: it knows no jobs, so
// nothing counts as live and the menu lists no jobs.
class NoTavrinControllerYet final : public TavrinJobRegistry {
 public:
  std::vector<TavrinJobView> snapshot() const override { return {}; }
  std::optional<std::string> coding_thread_for(std::string_view) const override { return std::nullopt; }
  std::optional<std::string> coding_thread_b_for(std::string_view) const override { return std::nullopt; }
  std::set<std::string> live_job_ids() const override { return {}; }
};

}  // namespace workspace_brain
