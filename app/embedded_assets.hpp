#pragma once

#include <span>

#include "app_shell/assets/asset_table.hpp"

namespace app {

// The front end's files, compressed into the executable at build time
// (tools/embed_assets.cpp writes the definition).
std::span<const app_shell::assets::EmbeddedAsset> embedded_assets();

}  // namespace app
