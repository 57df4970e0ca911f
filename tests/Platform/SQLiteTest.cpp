/*
 * Tests the SQLite wrapper. Every kind of Value bound to a statement must come back with a
 * matching SQLite storage type and its exact bytes. Failures come back as error values that name
 * the database file: a file that is not a database, opening a missing file in ReadWrite mode, and
 * SQL that does not parse.
 */
#include "Platform/SQLite.hpp"

#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace velmora {
namespace {

TEST(SQLite, ValuesComeBackAsTheyWereBound) {
    testing::TempHome home;
    // In the default mode, open creates the file; fresh.sqlite below depends on this.
    auto db = SQLiteDatabase::open(home.root() / "values.sqlite");
    ASSERT_TRUE(db) << db.error().describe();
    // A column with no declared type keeps each value in the storage type it was bound with, which
    // is what the typeof check relies on.
    ASSERT_TRUE((*db)->exec("CREATE TABLE t (v)"));
    auto insert = SQLiteStatement::prepare(**db, "INSERT INTO t (v) VALUES (?1)");
    ASSERT_TRUE(insert);
    // The length argument keeps the embedded NUL; a constructor from a C string would stop at it.
    const std::string withNul("a\0b", 3);
    // Value() is stored as NULL, and true is stored as integer 1.
    const std::vector<Value> values = {Value(),
                                       Value(true),
                                       Value(42LL),
                                       Value(2.5),
                                       Value(withNul),
                                       Value(Value::Data{}),
                                       Value(Value::Data{1, 0, 255})};
    for (const auto& value : values) {
        ASSERT_TRUE((*insert)->bind(1, value));
        ASSERT_TRUE((*insert)->run());
        (*insert)->reset();
    }
    auto select = SQLiteStatement::prepare(**db, "SELECT v, typeof(v) FROM t ORDER BY rowid");
    ASSERT_TRUE(select);
    EXPECT_EQ((*select)->columnCount(), 2);
    std::vector<std::string> types;
    std::vector<std::string> texts;
    std::vector<Value::Data> blobs;
    // step yields a result whose value is true while a row is available.
    while (*(*select)->step()) {
        types.push_back((*select)->textColumn(1));
        texts.push_back((*select)->textColumn(0));
        blobs.push_back((*select)->dataColumn(0));
    }
    // An empty blob is a value, not NULL; text keeps an embedded NUL.
    EXPECT_EQ(types,
              (std::vector<std::string>{"null", "integer", "integer", "real", "text", "blob", "blob"}));
    EXPECT_EQ(texts[4], withNul);
    EXPECT_EQ(blobs[6], (Value::Data{1, 0, 255}));
    // Sorting by v puts the bool's 1 before 42.
    EXPECT_EQ(*(*db)->queryTexts("SELECT v FROM t WHERE typeof(v) = 'integer' ORDER BY v"),
              (std::vector<std::string>{"1", "42"}));
}

TEST(SQLite, FailuresNameTheFileAndNeverThrow) {
    testing::TempHome home;
    const auto notes = home.root() / "notes.sqlite";
    std::ofstream(notes) << "field notes, not a database, long enough to fill a header page ................";
    auto db = SQLiteDatabase::open(notes, SQLiteDatabase::Mode::ReadWrite);
    ASSERT_TRUE(db); // SQLite reads the header only when asked
    // Opening succeeded, so the failure shows up at the first query, and its error still names the
    // file.
    const auto texts = (*db)->queryTexts("SELECT name FROM sqlite_master");
    ASSERT_FALSE(texts);
    EXPECT_EQ(texts.error().file, notes.string());
    EXPECT_NE(texts.error().message.find("not a database"), std::string::npos);

    // ReadWrite mode does not create a missing file, unlike the default mode used on the next
    // line.
    EXPECT_FALSE(SQLiteDatabase::open(home.root() / "missing.sqlite", SQLiteDatabase::Mode::ReadWrite));
    auto fresh = SQLiteDatabase::open(home.root() / "fresh.sqlite");
    ASSERT_TRUE(fresh);
    // The syntax error is reported at prepare, and its description names the database file.
    const auto bad = SQLiteStatement::prepare(**fresh, "SELEC 1");
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().describe().find("fresh.sqlite"), std::string::npos);
}

} // namespace
} // namespace velmora
