#include "platform/runtime/blocking_pool.hpp"

#include <algorithm>
#include <thread>

namespace platform::runtime {

ThreadPool& blocking_pool() {
  // Never destroyed: detached tasks may still submit while the process exits.
  static ThreadPool* pool = new ThreadPool(
      std::max<std::size_t>(BLOCKING_POOL_MIN_THREADS, std::thread::hardware_concurrency()),
      "blocking");
  return *pool;
}

}  // namespace platform::runtime
