/*
 * Answers a folder request at once with a preset folder, or with none until one is set, and logs
 * the requests in order. One mutex guards answer and log, so a test may use them while another
 * thread asks.
 */
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/folder_chooser.hpp"

namespace brain_test {

// The user's answer to the folder chooser, and every "label|title" it was shown with.
class ScriptedChooser : public desktop::FolderChooser {
 public:
  std::optional<std::string> choose_folder(std::string_view window_label, std::string_view title) override {
    std::lock_guard lock(mutex_);
    asked_.push_back(std::string(window_label) + "|" + std::string(title));
    return answer_;
  }
  void answer(std::optional<std::string> folder) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(folder);
  }
  std::vector<std::string> asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  std::mutex mutex_;
  std::optional<std::string> answer_;
  std::vector<std::string> asked_;
};

}  // namespace brain_test
