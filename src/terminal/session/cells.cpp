/*
 * Holds the session parts that several threads share: the capped output text, the packet slots and
 * the starting values of the cells. A reader appends output and the front is dropped once it grows
 * too long, while offsets into the whole stream keep their meaning. Packets pass from a setter to
 * waiters through one mutex and condition variable.
 */
#include "terminal/session/session.hpp"

#include <algorithm>

#include "platform/ids/ids.hpp"

namespace terminal::session {

std::string lock_error() { return "lock poisoned: " + std::string(POISONED_MESSAGE); }

void OutputBuffer::append(std::string_view chunk, std::size_t cap) {
  text.append(chunk);
  // With a cap of 100, a text of 150 bytes is left alone and one of 151 is cut back to about 100.
  // A cap of 0 turns trimming off.
  if (cap == 0 || text.size() <= cap + cap / 2) return;
  std::size_t cut = text.size() - cap;
  // Never split a character: the drain cursor must stay on a boundary.
  while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) ++cut;
  text.erase(0, cut);
  // Grows by exactly what was erased, so trimming leaves end() unchanged.
  base += cut;
}

void PacketSignal::set(std::string packet) {
  {
    std::lock_guard lock(mutex_);
    packet_ = std::move(packet);
    ever_set_ = true;
  }
  cv_.notify_all();
}

void PacketSignal::clear() {
  std::lock_guard lock(mutex_);
  packet_.reset();
}

std::optional<std::string> PacketSignal::peek() const {
  std::lock_guard lock(mutex_);
  return packet_;
}

std::optional<std::string> PacketSignal::wait_for(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  cv_.wait_for(lock, timeout, [&] { return packet_.has_value(); });
  return packet_;
}

std::optional<std::string> PacketSignal::take_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (timeout > std::chrono::milliseconds::zero()) cv_.wait_for(lock, timeout, [&] { return packet_.has_value(); });
  std::optional<std::string> taken = std::move(packet_);
  // Moving from an optional leaves it engaged, so without this reset the next caller would get a
  // moved-from packet.
  packet_.reset();
  return taken;
}

bool PacketSignal::taken() const {
  std::lock_guard lock(mutex_);
  return ever_set_ && !packet_;
}

SessionCells::SessionCells()
    : child(nullptr, lock_error()),
      writer(nullptr, lock_error()),
      output(OutputBuffer{}, lock_error()),
      status(std::string("running"), lock_error()),
      exit_code(std::nullopt, lock_error()),
      auto_confirm_used(false, lock_error()),
      app_url_seen_at(std::nullopt, lock_error()),
      run_app_build_status(std::string(), lock_error()),
      run_app_build_errors({}, lock_error()),
      last_output_at(Clock::now(), lock_error()),
      last_input_at(std::nullopt, lock_error()),
      drain_cursor(0, lock_error()),
      run_app_scan(RunAppScanCache{}, lock_error()) {}

std::string new_session_id(std::string_view prefix) {
  std::string uuid = platform::ids::new_uuid_v4();
  uuid.erase(std::remove(uuid.begin(), uuid.end(), '-'), uuid.end());
  return std::string(prefix) + uuid;
}

}  // namespace terminal::session
