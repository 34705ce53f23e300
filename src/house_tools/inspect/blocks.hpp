#pragma once

// The key of a seated file block: the path key of its "path", else of its
// "sourceFile", else of its "source_file" (the first text that gives a
// non-empty key); "" when none does.

#include <string>

#include "platform/json.hpp"

namespace house_tools::inspect {

std::string block_source_path(const platform::Json& block);

}  // namespace house_tools::inspect
