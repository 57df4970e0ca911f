/*
 * Writes point rows in bulk. `add` queues rows of one shape (the set of columns present) and
 * writes a full queue of kRowsPerStatement rows as one multi-row INSERT. A row of another shape
 * first sends the queued rows out one by one, and `flush` does the same with whatever remains.
 * Statements are built and prepared on first use per shape and row count, then cached, so each
 * shape needs at most a 16-row and a 1-row statement.
 */
#include "VelmoraKit/store/detail/PointRowInserter.hpp"

#include <sqlite3.h>

namespace velmora::detail {

PointRowInserter::PointRowInserter(SQLiteDatabase& db, std::string table, std::vector<std::string> columns,
                                   std::string ownerColumn, std::int64_t owner)
    : db_(db), table_(std::move(table)), columns_(std::move(columns)), ownerColumn_(std::move(ownerColumn)),
      owner_(owner) {
    pending_.reserve(kRowsPerStatement);
}

Status PointRowInserter::add(const Row& row) {
    // A row of another shape cannot share the queued rows' statement, because each statement names
    // only the columns present. With rows of bits 0b011 queued, an arriving 0b111 row first sends
    // those rows out singly.
    if (!pending_.empty() && pending_.front().present != row.present)
        if (auto s = flush(); !s) return s;
    pending_.push_back(row);
    if (pending_.size() < kRowsPerStatement) return {};
    // The queue is cleared even when the write failed, so those rows are dropped, not retried.
    auto s = write(pending_.data(), pending_.size());
    pending_.clear();
    return s;
}

Status PointRowInserter::flush() {
    // Fewer rows than a full statement: one at a time, so that only two statements per shape are
    // ever prepared.
    Status s;
    for (std::size_t i = 0; s && i < pending_.size(); ++i)
        s = write(&pending_[i], 1);
    pending_.clear();
    return s;
}

Result<SQLiteStatement*> PointRowInserter::statement(std::uint32_t present, std::size_t rows) {
    // operator[] inserts an empty slot on first use. A failed prepare erases it again, so a later
    // call prepares anew instead of finding a null statement.
    auto& slot = statements_[{present, rows}];
    if (slot) return slot.get();
    std::string names = "\"pk\"";
    // Parameters per row: pk, one per present column, and the owner. For example, present = 0b101
    // gives four and the tuple "(?, ?, ?, ?)".
    std::size_t parameters = 2;
    for (std::size_t c = 0; c < columns_.size(); ++c)
        if (present & (std::uint32_t{1} << c)) {
            names += ", " + identifier(columns_[c]);
            ++parameters;
        }
    names += ", " + identifier(ownerColumn_);
    std::string tuple = "(?";
    for (std::size_t p = 1; p < parameters; ++p)
        tuple += ", ?";
    tuple += ")";
    std::string sql = "INSERT INTO " + table_ + " (" + names + ") VALUES " + tuple;
    for (std::size_t r = 1; r < rows; ++r)
        sql += ", " + tuple;
    auto prepared = SQLiteStatement::prepare(db_, sql);
    if (!prepared) {
        statements_.erase({present, rows});
        return prepared.error();
    }
    slot = std::move(*prepared);
    return slot.get();
}

Status PointRowInserter::write(const Row* rows, std::size_t count) {
    auto found = statement(rows[0].present, count);
    if (!found) return found.error();
    SQLiteStatement& st = **found;
    sqlite3_stmt* handle = st.handle();
    // Every parameter of the statement is bound for every execution, so nothing needs clearing.
    int rc = SQLITE_OK;
    int index = 1;
    for (std::size_t r = 0; r < count; ++r) {
        const Row& row = rows[r];
        // Bind results are OR-ed together, so any nonzero code counts as a failure of the whole
        // batch.
        rc |= sqlite3_bind_int64(handle, index++, row.key);
        // Values are bound in ascending bit order, the order statement() named the columns in.
        // Indexes run on across rows: with four parameters per row, row 1 starts at index 5.
        for (std::uint32_t bits = row.present, c = 0; bits != 0; bits >>= 1, ++c)
            if (bits & 1u) rc |= sqlite3_bind_double(handle, index++, row.values[c]);
        rc |= sqlite3_bind_int64(handle, index++, owner_);
    }
    if (rc != SQLITE_OK) {
        sqlite3_reset(handle);
        return db_.lastError("cannot bind the points");
    }
    auto s = st.run();
    // The reset lets the cached statement run again with the next bindings.
    sqlite3_reset(handle);
    return s;
}

} // namespace velmora::detail
