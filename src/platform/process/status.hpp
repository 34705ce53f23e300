#pragma once

#include <optional>
#include <string>

namespace platform::process {

// How a child ended: its exit code, or the signal that ended it.
class ExitStatus {
 public:
  ExitStatus() = default;
  static ExitStatus exited(int code) { return ExitStatus(false, code); }
  static ExitStatus signaled(int signal) { return ExitStatus(true, signal); }
  // From the status word waitpid(2) fills in for a child that has ended.
  static ExitStatus from_wait_status(int status);

  std::optional<int> code() const;
  std::optional<int> signal() const;
  bool success() const { return !signaled_ && value_ == 0; }

  bool operator==(const ExitStatus&) const = default;

 private:
  ExitStatus(bool signaled, int value) : signaled_(signaled), value_(value) {}

  bool signaled_ = false;
  int value_ = 0;
};

// "exit status 1" or "signal 9".
std::string exit_status_text(const ExitStatus& status);

}  // namespace platform::process
