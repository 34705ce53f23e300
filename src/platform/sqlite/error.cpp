/*
 * Maps SQLite result codes to the few kinds callers act on.
 */
#include "platform/sqlite/error.hpp"

#include <sqlite3.h>

namespace platform::sqlite {

ErrorKind kind_of_code(int code) {
  // The low byte is the primary code: SQLITE_BUSY_SNAPSHOT, 517, masks to 5, SQLITE_BUSY.
  switch (code & 0xff) {
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
      return ErrorKind::UnreadableDatabase;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ErrorKind::Busy;
    case SQLITE_CONSTRAINT:
      return ErrorKind::Constraint;
    case SQLITE_MISMATCH:
      return ErrorKind::ColumnType;
    // SQLITE_OK would land here too.
    default:
      return ErrorKind::Other;
  }
}

}  // namespace platform::sqlite
