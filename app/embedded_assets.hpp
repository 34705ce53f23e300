#pragma once

#include <span>

#include "lib_sections/asset_table.hpp"

namespace app {

// The front end's files, compressed into the executable at build time
// (tools/embed_assets.cpp writes the definition).
std::span<const lib_sections::EmbeddedAsset> embedded_assets();

}  // namespace app
