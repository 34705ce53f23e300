#pragma once

// The progress object of a file-mutation card and the path list behind it.
// A path still being streamed (src/ma) is absorbed by its finished form
// (src/main.rs), and a bare file name by a path that ends in it, so a card
// keeps one entry per file from its first chunk to the end of the mutation.
// Pure; callable from any thread.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"

namespace house_tools::wire {

using PathSeen = std::set<std::string, std::less<>>;

void push_path_str(std::vector<std::string>& list, PathSeen& seen, std::string_view text);
std::vector<std::string> collect_paths(const platform::Json& value);

// In this header for its table of cases.
bool is_stream_prefix_of(std::string_view a, std::string_view b);
// In this header for its table of cases.
void union_paths(std::vector<std::string>& list, const std::vector<std::string>& incoming);

platform::Json mint_mutation_flight(std::string_view call_id, std::uint64_t create_count, std::uint64_t edit_count,
                                    const std::vector<std::string>& paths, std::string_view status,
                                    std::uint64_t completed_count, std::int64_t streamed_bytes);

}  // namespace house_tools::wire
