#pragma once

#include <string_view>
#include <unordered_map>

#include "platform/sqlite/sqlite.hpp"

namespace platform::sqlite {

// Statements prepared once per connection and reused for every row of one
// operation, instead of compiled again for each row. Keys are the statement
// texts, which must outlive the cache (string literals). The cache must not
// outlive its connection's operation.
class StatementCache {
 public:
  explicit StatementCache(Connection& connection) : connection_(connection) {}

  // The statement rewound, with its earlier values still bound.
  DbResult<Statement*> get(std::string_view sql) {
    if (auto found = statements_.find(sql.data()); found != statements_.end()) {
      found->second.reset();
      return &found->second;
    }
    auto prepared = connection_.prepare(sql);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    return &statements_.emplace(sql.data(), std::move(*prepared)).first->second;
  }

  // The statement rewound, with its parameters bound to ?1..?n, ready to step.
  template <detail::Bindable... Args>
  DbResult<Statement*> query(std::string_view sql, const Args&... args) {
    auto statement = get(sql);
    if (!statement) return statement;
    if (auto bound = (*statement)->bind_all(args...); !bound) return std::unexpected(std::move(bound.error()));
    return statement;
  }

  // Runs the statement with its parameters bound to ?1..?n, to completion,
  // and lets go of the values bound.
  template <detail::Bindable... Args>
  DbResult<void> execute(std::string_view sql, const Args&... args) {
    auto statement = query(sql, args...);
    if (!statement) return std::unexpected(std::move(statement.error()));
    auto ran = (*statement)->for_each_row([](const Statement&) {});
    (*statement)->release_bindings();
    return ran;
  }

  Connection& connection() { return connection_; }

 private:
  Connection& connection_;
  std::unordered_map<const char*, Statement> statements_;
};

}  // namespace platform::sqlite
