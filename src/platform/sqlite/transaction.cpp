#include "platform/sqlite/transaction.hpp"

#include <utility>

namespace platform::sqlite {

DbResult<Transaction> Transaction::begin(Connection& connection, TransactionMode mode) {
  auto begun = connection.execute(mode == TransactionMode::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
  if (!begun) return std::unexpected(std::move(begun.error()));
  return Transaction(connection);
}

Transaction::Transaction(Transaction&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)), finished_(other.finished_) {}

Transaction::~Transaction() {
  // Some failures (a full disk, an I/O error) already rolled the engine back;
  // a second ROLLBACK would only fail.
  if (connection_ && !finished_ && connection_->in_transaction()) {
    (void)connection_->execute("ROLLBACK");
  }
}

DbResult<void> Transaction::commit() {
  auto committed = connection_->execute("COMMIT");
  if (committed) finished_ = true;
  return committed;
}

}  // namespace platform::sqlite
