#pragma once

// A hostile neighbour for read tests: a thread that keeps swapping a folder
// inside the workspace for a symbolic link to a folder outside it and back,
// each swap one atomic exchange of the two names, as fast as it can.

#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <filesystem>
#include <system_error>
#include <thread>

namespace support {

class FolderSwapper {
 public:
  // `folder` must exist; a link named `folder` + ".swap" to `outside` is made
  // beside it and the two names trade places until the swapper goes.
  FolderSwapper(const std::filesystem::path& folder, const std::filesystem::path& outside)
      : folder_(folder), link_(folder.string() + ".swap") {
    std::filesystem::create_directory_symlink(outside, link_);
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        if (::renameat2(AT_FDCWD, folder_.c_str(), AT_FDCWD, link_.c_str(), RENAME_EXCHANGE) == 0) ++swaps_;
      }
    });
  }
  FolderSwapper(const FolderSwapper&) = delete;
  FolderSwapper& operator=(const FolderSwapper&) = delete;
  ~FolderSwapper() { stop(); }

  // Ends the swapping with the folder back under its own name and the link
  // gone.
  void stop() {
    if (!thread_.joinable()) return;
    stop_ = true;
    thread_.join();
    if (std::filesystem::is_symlink(folder_)) {
      ::renameat2(AT_FDCWD, folder_.c_str(), AT_FDCWD, link_.c_str(), RENAME_EXCHANGE);
    }
    std::error_code ignored;
    std::filesystem::remove(link_, ignored);
  }

  long swaps() const { return swaps_.load(); }

 private:
  std::filesystem::path folder_;
  std::filesystem::path link_;
  std::atomic<bool> stop_{false};
  std::atomic<long> swaps_{0};
  std::thread thread_;
};

}  // namespace support
