#pragma once

#include <string_view>

namespace workspace_brain {

inline constexpr std::string_view HISTORY_FILE_NAME = "workspace-history.sqlite";
inline constexpr std::string_view FEED_VIEW_NAME = "conversation_feed_ui_v1";

inline constexpr std::string_view SHAPE_VERSION_META_KEY = "desktopWorkspaceBrainShapeVersion";
inline constexpr int SHAPE_VERSION = 2;
inline constexpr std::string_view STRIPPED_TRACES_META_KEY = "strippedModelCallTraces";
inline constexpr std::string_view WORKSPACE_META_KEY = "workspace";

// The whole schema as one batch: every table and index only if missing, then
// the feed view dropped and created again so that each run installs the
// current definition. The view's create tolerates a view made meanwhile by a
// second connection running the same batch.
std::string_view schema_batch();

}  // namespace workspace_brain
