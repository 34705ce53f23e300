#pragma once

// Our thin layer over SQLite: connections, statements and transactions whose
// calls return values instead of codes.
#include "platform/sqlite/connection.hpp"
#include "platform/sqlite/error.hpp"
#include "platform/sqlite/statement.hpp"
#include "platform/sqlite/transaction.hpp"
