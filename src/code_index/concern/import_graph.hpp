#pragma once

// Which indexed files import which, resolved on demand from the stored import
// specifiers against a set of path keys known to exist. Nothing is cached.

#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "code_index/concern/bm25.hpp"
#include "platform/result.hpp"
#include "platform/sqlite/connection.hpp"

namespace code_index::concern {

using Adjacency = std::map<std::string, std::vector<std::string>>;
// The path keys known to exist: a set of its own, or the concern rows of an
// index's kept tables (a turn's map asks about a few paths of a folder of
// many, and a set of its own would copy every path for them).
class KnownPaths {
 public:
  KnownPaths() = default;
  KnownPaths(std::initializer_list<std::string> paths) : owned_(paths) {}
  explicit KnownPaths(const FileTables& tables) : tables_(&tables) {}

  void insert(std::string path) { owned_.insert(std::move(path)); }
  bool contains(const std::string& path) const {
    return tables_ != nullptr ? tables_->concern_by_path.contains(path) : owned_.contains(path);
  }
  bool empty() const { return tables_ != nullptr ? tables_->concern_by_path.empty() : owned_.empty(); }

 private:
  std::unordered_set<std::string> owned_;
  const FileTables* tables_ = nullptr;
};

struct ImportGraph {
  Adjacency importers_of;  // for a file, the files that import it
  Adjacency importees_of;  // for a file, the files it imports
};

platform::Result<ImportGraph> load_import_graph(platform::sqlite::Connection& connection, const KnownPaths& known);

// The first of the specifier's candidates (itself, with each resolution
// extension, as a folder's index file, mod.rs, __init__.py) that is known.
// In this header for its test of the candidates and their order.
std::optional<std::string> resolve_import(std::string_view importer, std::string_view specifier,
                                          const KnownPaths& known);

// Bumps every importer of `path` (weight 1); with `follow`, the importers of
// importers that are barrel files (stem "index" or "mod") too, one level.
void attach_importers(const std::string& path, const Adjacency& importers_of, const std::set<std::string>& seeds,
                      ConnectedMap& connected, bool follow, double seed_score);

}  // namespace code_index::concern
