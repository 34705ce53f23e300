#pragma once

#include "platform/sqlite/connection.hpp"
#include "platform/sqlite/error.hpp"

namespace platform::sqlite {

// Immediate takes the write lock at BEGIN, so two writers queue on the busy
// time-out instead of one failing at once when both try to upgrade a read
// lock. Deferred takes locks as statements need them.
enum class TransactionMode { Immediate, Deferred };

// BEGIN on creation; ROLLBACK on destruction unless commit() succeeded.
// The connection must outlive the transaction.
class Transaction {
 public:
  static DbResult<Transaction> begin(Connection& connection,
                                     TransactionMode mode = TransactionMode::Immediate);

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  // A failed commit leaves the transaction open, to be rolled back.
  DbResult<void> commit();

 private:
  explicit Transaction(Connection& connection) : connection_(&connection) {}

  Connection* connection_;
  bool finished_ = false;
};

}  // namespace platform::sqlite
