#pragma once

#include <string>
#include <system_error>

#include "platform/sqlite/sqlite.hpp"

namespace workspace_brain {

// Every brain operation reports failures as the bare display text of the
// engine, the file system or the JSON writer; callers show it unchanged.
using platform::error_string;
using platform::sqlite::error_string;

// Turns a database result into the store's text-only result.
template <class T>
platform::Result<T> db(platform::sqlite::DbResult<T> result) {
  return platform::sqlite::to_result(std::move(result));
}

}  // namespace workspace_brain
