#include "platform/runtime/spawn.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

namespace platform::runtime {

void set_current_thread_name(std::string_view name) {
  std::size_t length = std::min(name.size(), THREAD_NAME_MAX_BYTES);
  if (length < name.size()) {
    while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) --length;
  }
  const std::string cut(name.substr(0, length));
  pthread_setname_np(pthread_self(), cut.c_str());
}

Result<void> spawn(std::string name, std::move_only_function<void()> fn) {
  try {
    std::thread([name, fn = std::move(fn)]() mutable {
      set_current_thread_name(name);
      try {
        fn();
      } catch (const std::exception& error) {
        std::fprintf(stderr, "[desktop] task %s failed: %s\n", name.c_str(), error.what());
      } catch (...) {
        std::fprintf(stderr, "[desktop] task %s failed: unknown error\n", name.c_str());
      }
      fn = nullptr;
    }).detach();
  } catch (const std::system_error& error) {
    return fail("could not start task `" + name + "`: " + error.what());
  }
  return {};
}

}  // namespace platform::runtime
