#pragma once

#include "Platform/Result.hpp"
#include "VelmoraKit/store/detail/StoreSQL.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velmora::detail {

// The rows of one point table as a bulk import writes them: many rows to a statement, since most
// of the cost of a single-row insert is SQLite's work per statement (the program started and
// halted, cursors opened and closed on the table and each index), which a statement of
// kRowsPerStatement rows pays once. Each statement names only the columns that hold values, so
// an absent value is the column's NULL default without a binding of its own.
//
// Rows wait here until kRowsPerStatement of one shape are held; `flush` writes the rest, and must
// run inside the transaction that is to hold them. The owner column gets the same key on every row.
//
// Error contract: a failed statement comes back from the `add` or `flush` that ran it, with
// SQLite's message; the rows it held are not written.
class PointRowInserter {
  public:
    static constexpr std::size_t kMaxColumns = 16;
    static constexpr std::size_t kRowsPerStatement = 16;

    struct Row {
        std::int64_t key = 0;
        // Bit i set: values[i] is the value of column i; clear: the column stays NULL.
        std::uint32_t present = 0;
        std::array<double, kMaxColumns> values{};

        void set(std::size_t column, double value) {
            present |= std::uint32_t{1} << column;
            values[column] = value;
        }
    };

    // `columns`: the value columns in the order of Row::values (at most kMaxColumns).
    PointRowInserter(SQLiteDatabase& db, std::string table, std::vector<std::string> columns,
                     std::string ownerColumn, std::int64_t owner);

    Status add(const Row& row);
    Status flush();
    // Forgets the rows not yet written (their transaction is being rolled back).
    void discard() { pending_.clear(); }

  private:
    Result<SQLiteStatement*> statement(std::uint32_t present, std::size_t rows);
    Status write(const Row* rows, std::size_t count);

    SQLiteDatabase& db_;
    std::string table_;
    std::vector<std::string> columns_;
    std::string ownerColumn_;
    std::int64_t owner_;
    std::vector<Row> pending_;
    // Prepared once per shape (the columns present) and number of rows.
    std::map<std::pair<std::uint32_t, std::size_t>, std::unique_ptr<SQLiteStatement>> statements_;
};

} // namespace velmora::detail
