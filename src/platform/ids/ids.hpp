#pragma once

#include <string>
#include <string_view>

namespace platform::ids {

// A random (version 4) UUID, lowercase and hyphenated.
std::string new_uuid_v4();

// "thread-" + the 32 lowercase hex digits of a fresh v4 UUID.
std::string new_thread_id();

// "workspace-" + the 32 lowercase hex digits of a fresh v4 UUID: the label of a
// workspace window, never reused.
std::string new_workspace_label();

// Whether `text` has the exact shape new_thread_id() produces.
bool is_thread_id(std::string_view text);

}  // namespace platform::ids
