#pragma once

// Our thin layer over SQLite: connections, statements and transactions whose
// calls return values instead of codes.
#include "platform/sqlite_connection.hpp"
#include "platform/sqlite_error.hpp"
#include "platform/sqlite_statement.hpp"
#include "platform/sqlite_transaction.hpp"
