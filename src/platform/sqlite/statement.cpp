/*
 * Runs a prepared SQLite statement: values are bound to its parameters, step() moves from row to
 * row, and the column getters read the current row. step() sets the row flag and column count that
 * checked_column() tests before it fetches a value, so a read before the first step, after the
 * last row or after reset() is an error. The optional getters check the stored type; the required
 * ones call them and turn an absent value into a type error. Engine failures take their error from
 * the connection, while a wrong name, count, index or type gets one from detail::own_error.
 */
#include "platform/sqlite/statement.hpp"

#include "platform/sqlite/detail.hpp"

namespace platform::sqlite {

namespace {

// For error texts. SQLITE_NULL has no case of its own and lands in the default.
const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "INTEGER";
    case SQLITE_FLOAT:
      return "REAL";
    case SQLITE_TEXT:
      return "TEXT";
    case SQLITE_BLOB:
      return "BLOB";
    default:
      return "NULL";
  }
}

}  // namespace

// Called when the owning unique_ptr lets go; a moved-from Statement holds null, for which the
// pointer skips its deleter.
void detail::StatementFinalizer::operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }

Statement::Statement(sqlite3_stmt* statement) : statement_(statement) {}

DbResult<bool> Statement::step() {
  // Cleared before the engine runs, so a finished or failed step leaves no row marked as readable.
  has_row_ = false;
  const int code = sqlite3_step(statement_.get());
  if (code == SQLITE_ROW) {
    has_row_ = true;
    // Kept for the range check of every column read of this row.
    row_columns_ = sqlite3_data_count(statement_.get());
    return true;
  }
  if (code == SQLITE_DONE) return false;
  // Any other code, SQLITE_BUSY included, is an error. The connection is reached through the
  // statement, so no Connection has to be stored here.
  return std::unexpected(detail::error_from_connection(sqlite3_db_handle(statement_.get()), code));
}

void Statement::reset() {
  // Column reads must fail from here until the next step gives a row.
  has_row_ = false;
  // The code repeats the last step's failure, which step() already reported.
  sqlite3_reset(statement_.get());
}

void Statement::release_bindings() {
  reset();
  sqlite3_clear_bindings(statement_.get());
}

DbResult<int> Statement::parameter_index(std::string_view name) const {
  // The view need not end in a NUL, which the engine requires, hence the copy. The name includes
  // its prefix, as in ":id"; 0 means no match, since parameters count from 1.
  const int index = sqlite3_bind_parameter_index(statement_.get(), std::string(name).c_str());
  if (index == 0) return std::unexpected(detail::own_error(SQLITE_RANGE, detail::no_such_parameter_text(name)));
  return index;
}

DbResult<void> Statement::check_parameter_count(int given) const {
  // The engine gives the highest parameter number, not how many are written: "?1, ?3" expects 3
  // values, and ":a" used twice expects one.
  const int expected = sqlite3_bind_parameter_count(statement_.get());
  if (expected == given) return {};
  return std::unexpected(detail::own_error(SQLITE_RANGE, detail::parameter_count_text(expected, given)));
}

namespace {

// Must directly follow the bind call: the connection holds just its latest error, which another
// call could replace.
DbResult<void> bind_outcome(sqlite3_stmt* statement, int code) {
  if (code == SQLITE_OK) return {};
  return std::unexpected(detail::error_from_connection(sqlite3_db_handle(statement), code));
}

}  // namespace

DbResult<void> Statement::bind_null(int index) {
  return bind_outcome(statement_.get(), sqlite3_bind_null(statement_.get(), index));
}

DbResult<void> Statement::bind_int64(int index, std::int64_t value) {
  return bind_outcome(statement_.get(), sqlite3_bind_int64(statement_.get(), index, value));
}

DbResult<void> Statement::bind_double(int index, double value) {
  return bind_outcome(statement_.get(), sqlite3_bind_double(statement_.get(), index, value));
}

DbResult<void> Statement::bind_text(int index, std::string_view value) {
  // A null data pointer binds NULL, so an empty view must still point somewhere.
  const char* data = value.data() ? value.data() : "";
  return bind_outcome(statement_.get(), sqlite3_bind_text64(statement_.get(), index, data, value.size(),
                                                            SQLITE_TRANSIENT, SQLITE_UTF8));
}

// SQLITE_STATIC makes the engine keep the pointer, where bind_text() has it copy the bytes. The ""
// fallback fits here too, as a literal lives as long as the program.
DbResult<void> Statement::bind_text_unowned(int index, std::string_view value) {
  const char* data = value.data() ? value.data() : "";
  return bind_outcome(statement_.get(), sqlite3_bind_text64(statement_.get(), index, data, value.size(),
                                                            SQLITE_STATIC, SQLITE_UTF8));
}

DbResult<void> Statement::bind_blob(int index, std::span<const std::uint8_t> value) {
  // As for text: an empty blob with a null pointer would be stored as NULL.
  if (value.empty()) return bind_outcome(statement_.get(), sqlite3_bind_zeroblob(statement_.get(), index, 0));
  // SQLITE_TRANSIENT has the engine copy the bytes before the call returns, so the caller's span
  // may go away at once.
  return bind_outcome(statement_.get(),
                      sqlite3_bind_blob64(statement_.get(), index, value.data(), value.size(), SQLITE_TRANSIENT));
}

int Statement::column_count() const { return sqlite3_column_count(statement_.get()); }

std::string Statement::column_name(int index) const {
  // Null comes back for an index out of range or when memory runs out; building a std::string from
  // it would be undefined.
  const char* name = sqlite3_column_name(statement_.get(), index);
  return name ? name : "";
}

// The row's value in the column. One engine call gives the value, whose
// type, text and size are then read straight from it: each column call
// would take the connection's lock and check the index again. A statement
// is used by one thread at a time, so nothing moves the value in between.
DbResult<sqlite3_value*> Statement::checked_column(int index) const {
  if (!has_row_) return std::unexpected(detail::own_error(SQLITE_MISUSE, std::string(detail::NO_ROW_TEXT)));
  // The count is the one step() stored for this row: with 3 columns, index 3 is already refused.
  if (index < 0 || index >= row_columns_) {
    return std::unexpected(detail::own_error(SQLITE_RANGE, detail::column_index_text(index, row_columns_)));
  }
  return sqlite3_column_value(statement_.get(), index);
}

Error Statement::column_type_error(int index, int found, const char* wanted) const {
  return detail::own_error(SQLITE_MISMATCH,
                           detail::column_type_text(index, column_name(index), type_name(found), wanted));
}

DbResult<bool> Statement::is_null(int index) const {
  auto value = checked_column(index);
  if (!value) return std::unexpected(std::move(value.error()));
  return sqlite3_value_type(*value) == SQLITE_NULL;
}

DbResult<std::optional<std::int64_t>> Statement::column_optional_int64(int index) const {
  auto value = checked_column(index);
  if (!value) return std::unexpected(std::move(value.error()));
  const int type = sqlite3_value_type(*value);
  if (type == SQLITE_NULL) return std::nullopt;
  // The stored type decides, not the number: a REAL 3.0 is refused as well.
  if (type != SQLITE_INTEGER) return std::unexpected(column_type_error(index, type, "INTEGER"));
  return sqlite3_value_int64(*value);
}

DbResult<std::optional<double>> Statement::column_optional_double(int index) const {
  auto value = checked_column(index);
  if (!value) return std::unexpected(std::move(value.error()));
  const int type = sqlite3_value_type(*value);
  if (type == SQLITE_NULL) return std::nullopt;
  // An INTEGER 3 reads as 3.0; beyond 2^53 the double may be a rounded value.
  if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) {
    return std::unexpected(column_type_error(index, type, "REAL"));
  }
  return sqlite3_value_double(*value);
}

DbResult<std::optional<std::string_view>> Statement::column_optional_text_view(int index) const {
  auto value = checked_column(index);
  if (!value) return std::unexpected(std::move(value.error()));
  const int type = sqlite3_value_type(*value);
  if (type == SQLITE_NULL) return std::nullopt;
  if (type != SQLITE_TEXT) return std::unexpected(column_type_error(index, type, "TEXT"));
  const auto* data = reinterpret_cast<const char*>(sqlite3_value_text(*value));
  // Asked after the text call, which may convert the value to UTF-8; the size must be that of the
  // converted form.
  const int size = sqlite3_value_bytes(*value);
  if (data == nullptr) return std::string_view();
  return std::string_view(data, static_cast<std::size_t>(size));
}

DbResult<std::optional<std::string>> Statement::column_optional_text(int index) const {
  // The copy stays valid after the next step, which the view does not.
  auto text = column_optional_text_view(index);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return std::nullopt;
  return std::string(**text);
}

DbResult<std::optional<Blob>> Statement::column_optional_blob(int index) const {
  auto value = checked_column(index);
  if (!value) return std::unexpected(std::move(value.error()));
  const int type = sqlite3_value_type(*value);
  if (type == SQLITE_NULL) return std::nullopt;
  if (type != SQLITE_BLOB) return std::unexpected(column_type_error(index, type, "BLOB"));
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_value_blob(*value));
  const int size = sqlite3_value_bytes(*value);
  // A zero-length BLOB has a null data pointer. It gives an empty Blob, distinct from the nullopt
  // that stands for NULL.
  if (!data) return Blob{};
  return Blob(data, data + size);
}

namespace {

// The required form of a getter: NULL is a type error like any other.
template <class T>
DbResult<T> required(DbResult<std::optional<T>> value, const Statement& statement, int index,
                     const char* wanted) {
  // Two layers to open: the outer result tells whether the read worked, the inner optional whether
  // the column held NULL.
  if (!value) return std::unexpected(std::move(value.error()));
  if (!*value) {
    return std::unexpected(detail::own_error(
        SQLITE_MISMATCH, detail::column_type_text(index, statement.column_name(index), "NULL", wanted)));
  }
  return std::move(**value);
}

}  // namespace

DbResult<std::int64_t> Statement::column_int64(int index) const {
  return required(column_optional_int64(index), *this, index, "INTEGER");
}

DbResult<double> Statement::column_double(int index) const {
  return required(column_optional_double(index), *this, index, "REAL");
}

// An empty string is a value and passes; required() turns down NULL alone.
DbResult<std::string> Statement::column_text(int index) const {
  return required(column_optional_text(index), *this, index, "TEXT");
}

DbResult<Blob> Statement::column_blob(int index) const {
  return required(column_optional_blob(index), *this, index, "BLOB");
}

}  // namespace platform::sqlite
