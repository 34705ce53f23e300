#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/sqlite/error.hpp"

struct sqlite3_stmt;
struct sqlite3_value;

namespace platform::sqlite {

using Blob = std::vector<std::uint8_t>;

namespace detail {
struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const;
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// Everything `bind` accepts. A 64-bit unsigned value does not fit SQLite's
// signed integer and would wrap silently, so it must be cast by the caller.
template <class T>
concept Bindable =
    std::is_same_v<T, std::nullptr_t> || std::is_same_v<T, std::nullopt_t> ||
    std::is_same_v<T, bool> ||
    (std::is_integral_v<T> && (std::is_signed_v<T> || sizeof(T) < sizeof(std::int64_t))) ||
    std::is_floating_point_v<T> || std::is_convertible_v<const T&, std::string_view> ||
    std::is_convertible_v<const T&, std::span<const std::uint8_t>> || IsOptional<T>::value;
}  // namespace detail

// One prepared statement. Parameters are numbered from 1 (or named ":name",
// "@name", "$name"); result columns are numbered from 0, as in SQLite.
// A statement may outlive its connection object: the engine keeps the
// connection alive until the last statement is finalised.
class Statement {
 public:
  Statement(Statement&&) noexcept = default;
  Statement& operator=(Statement&&) noexcept = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() = default;

  template <detail::Bindable T>
  DbResult<void> bind(int index, const T& value) {
    using V = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<V, std::nullptr_t> || std::is_same_v<V, std::nullopt_t>) {
      return bind_null(index);
    } else if constexpr (detail::IsOptional<V>::value) {
      if (!value) return bind_null(index);
      return bind(index, *value);
    } else if constexpr (std::is_same_v<V, bool>) {
      return bind_int64(index, value ? 1 : 0);
    } else if constexpr (std::is_integral_v<V>) {
      return bind_int64(index, static_cast<std::int64_t>(value));
    } else if constexpr (std::is_floating_point_v<V>) {
      return bind_double(index, static_cast<double>(value));
    } else if constexpr (std::is_convertible_v<const V&, std::string_view>) {
      return bind_text(index, std::string_view(value));
    } else {
      return bind_blob(index, std::span<const std::uint8_t>(value));
    }
  }

  template <detail::Bindable T>
  DbResult<void> bind(std::string_view name, const T& value) {
    auto index = parameter_index(name);
    if (!index) return std::unexpected(std::move(index.error()));
    return bind(*index, value);
  }

  // Binds the values to parameters 1..n; their number must match the
  // statement's, so a forgotten value is an error and not a silent NULL.
  template <detail::Bindable... Args>
  DbResult<void> bind_all(const Args&... values) {
    if (auto counted = check_parameter_count(static_cast<int>(sizeof...(Args))); !counted) {
      return counted;
    }
    int index = 0;
    DbResult<void> result;
    (void)((result = bind(++index, values)) && ...);
    return result;
  }

  // Binds text without copying it: for statements run many thousands of
  // times over texts that stay put. The text must outlive every step until
  // the parameter is bound again.
  DbResult<void> bind_text_unowned(int index, std::string_view value);

  // True when a row is ready to read, false when the statement is done.
  DbResult<bool> step();
  // Rewinds for another run; bound values stay bound.
  void reset();
  // Rewinds and binds NULL to every parameter: a cached statement otherwise
  // keeps its own copy of the last texts bound (megabytes for a huge row)
  // until it is run again.
  void release_bindings();

  // Steps to the end, calling `fn(const Statement&)` for each row. `fn` may
  // return void or DbResult<void>; an error stops the walk and is returned.
  template <class Fn>
  DbResult<void> for_each_row(Fn&& fn) {
    for (;;) {
      auto row = step();
      if (!row) return std::unexpected(std::move(row.error()));
      if (!*row) break;
      using R = std::invoke_result_t<Fn&, const Statement&>;
      if constexpr (std::is_void_v<R>) {
        std::invoke(fn, std::as_const(*this));
      } else {
        DbResult<void> outcome = std::invoke(fn, std::as_const(*this));
        if (!outcome) {
          reset();
          return outcome;
        }
      }
    }
    // Releases the read lock now rather than when the statement is dropped.
    reset();
    return {};
  }

  int column_count() const;
  std::string column_name(int index) const;

  DbResult<bool> is_null(int index) const;
  // A column of another type than the one asked for is an error of kind
  // ColumnType naming the column and the type found; no value is converted,
  // except that an integer reads as a double.
  DbResult<std::int64_t> column_int64(int index) const;
  DbResult<double> column_double(int index) const;
  DbResult<std::string> column_text(int index) const;
  DbResult<Blob> column_blob(int index) const;
  // As above, with NULL read as nothing.
  DbResult<std::optional<std::int64_t>> column_optional_int64(int index) const;
  DbResult<std::optional<double>> column_optional_double(int index) const;
  DbResult<std::optional<std::string>> column_optional_text(int index) const;
  // The text without a copy, for a reader of many rows: it lives until the
  // statement steps, resets or reads the column as another type.
  DbResult<std::optional<std::string_view>> column_optional_text_view(int index) const;
  DbResult<std::optional<Blob>> column_optional_blob(int index) const;

 private:
  friend class Connection;
  explicit Statement(sqlite3_stmt* statement);

  DbResult<int> parameter_index(std::string_view name) const;
  DbResult<void> check_parameter_count(int given) const;
  DbResult<void> bind_null(int index);
  DbResult<void> bind_int64(int index, std::int64_t value);
  DbResult<void> bind_double(int index, double value);
  DbResult<void> bind_text(int index, std::string_view value);
  DbResult<void> bind_blob(int index, std::span<const std::uint8_t> value);
  DbResult<sqlite3_value*> checked_column(int index) const;
  Error column_type_error(int index, int found, const char* wanted) const;

  std::unique_ptr<sqlite3_stmt, detail::StatementFinalizer> statement_;
  bool has_row_ = false;
  int row_columns_ = 0;
};

}  // namespace platform::sqlite
