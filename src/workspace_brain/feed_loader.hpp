#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"
#include "platform/result.hpp"

namespace workspace_brain {

// A thread's conversation feed for the chat window, one item per row of the
// feed view, ordered by turn then event. An unknown thread gives an empty
// list; any column that cannot be read fails the whole load. The items come
// as the compact JSON text of one array, the form the window takes them in,
// with their keys ascending at every depth as a sorted object would print
// them: a long chat's feed is tens of thousands of items, and a tree of
// them costs more to build and free than reading their rows does.
//
// The items of a finished turn are kept in the file once rendered, and
// shown again while the turn is unchanged (feed_turn_items.hpp): a load
// then reads only the turns that changed. Keeping them is a short write
// after the read, skipped when the file is busy or read-only; it never
// fails the load.
platform::Result<std::string> load_feed(const std::filesystem::path& database, std::string_view thread_id);

// The same feed as a value, for an answer that carries it among other
// members.
platform::Result<platform::OrderedJson> load_feed_value(const std::filesystem::path& database,
                                                        std::string_view thread_id);

// Puts a tool card's "label" and "wireKind" from the item's metadata back on
// the item, unless the item has a non-blank one of its own.
void lift_paint_face_from_metadata(platform::Json& item);

// Fills in what a stored completed change no longer spells out: its "kind"
// (from "operation", else "edit") and its byte count.
platform::Json restore_completed_change_write_proof(platform::Json change);

}  // namespace workspace_brain
