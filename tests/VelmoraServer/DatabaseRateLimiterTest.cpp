/*
 * Tests the database-backed rate limiter and recent-key store against a PostgreSQL cluster that is
 * reset and migrated for each test, or skipped with the cluster's reason when none is available.
 * Every test gets a fresh Store and drives time with a ManualClock, so windows open and close only
 * when the test advances it. Checks read either the limiter's answers or the rows left in
 * rate_limits and known_keys, which single reads back.
 */
#include "ServerTestSupport.hpp"

#include "VelmoraServer/DatabaseRateLimiter.hpp"
#include "VelmoraServer/Schema.hpp"

namespace velmora::server::testing {
namespace {

// Holds an open, migrated database, or a null database and the reason to skip with when no cluster
// is available.
struct Store {
    std::unique_ptr<Database> database;
    std::string skipReason;
};

// Resets the shared cluster before opening it, so rows from an earlier test never carry over. A
// failure to open or migrate throws, so only a missing cluster leads to a skip.
Store freshDatabase() {
    Store store;
    auto* cluster = PostgresCluster::shared(store.skipReason);
    if (!cluster) return store;
    cluster->reset();
    auto opened = Database::open(cluster->url());
    if (!opened) throw std::runtime_error(opened.error().describe());
    store.database = std::move(opened.value());
    if (const auto migrated = Schema::migrate(*store.database); !migrated)
        throw std::runtime_error(migrated.error().describe());
    return store;
}

// Runs one query in a transaction and returns the first column of its first row, or nullopt when
// there is no row. A failed transaction also fails the calling test through EXPECT_TRUE.
std::optional<std::int64_t> single(Database& database, const std::string& sql) {
    std::optional<std::int64_t> value;
    const Status status = database.transaction([&](DatabaseSession& s) {
        if (const auto row = s.queryRow(sql)) value = integerOf((*row)[0]);
    });
    EXPECT_TRUE(status);
    return value;
}

// The limit counted in the database answers as the one in memory does.
TEST(DatabaseRateLimiter, CountsAndReopensAsTheLimiterInMemoryDoes) {
    auto store = freshDatabase();
    VELMORA_REQUIRE_TOOL(store.database != nullptr, store.skipReason);
    auto clock = std::make_shared<ManualClock>();
    // Both limiters allow 3 attempts per 60-second window and read the same clock.
    RateLimiter memory(clock, 3, 60);
    DatabaseRateLimiter shared(*store.database, clock, "account", 3, 60);
    struct Step {
        double advanceSeconds;
        std::string key;
        std::optional<int> wait;
    };
    // With 3 per 60 s, account:a passes at t=0, 10 and 10. Its fourth attempt at t=10 waits 50 s
    // (60 − 10), and at t=30 it waits 30. account:b is unaffected. At t=59.5 the 0.5 s left is
    // rounded up to 1, and at t=60 the window has closed, so two attempts pass again.
    const Step steps[] = {
        {0, "account:a", std::nullopt}, {10, "account:a", std::nullopt},
        {0, "account:a", std::nullopt}, {0, "account:a", 50},
        {20, "account:a", 30},          {0, "account:b", std::nullopt},
        {29.5, "account:a", 1},         {0.5, "account:a", std::nullopt},
        {0, "account:a", std::nullopt},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        clock->advance(steps[i].advanceSeconds);
        // Each step goes to both limiters, so a mismatch shows which one departs from the expected
        // wait.
        EXPECT_EQ(memory.attempt(steps[i].key), steps[i].wait);
        EXPECT_EQ(shared.attempt(steps[i].key), steps[i].wait);
    }
}

TEST(DatabaseRateLimiter, KeepsHashesAndABoundedTable) {
    auto store = freshDatabase();
    VELMORA_REQUIRE_TOOL(store.database != nullptr, store.skipReason);
    auto& database = *store.database;
    auto clock = std::make_shared<ManualClock>();
    // Two attempts per hour, with 100 rows as the ceiling a prune trims to.
    DatabaseRateLimiter limiter(database, clock, "address", 2, 3600, 100);
    const std::string huge(1024 * 1024, 'x');
    // A 1 MiB key must be stored as 64 characters, so the key's length never reaches the table.
    EXPECT_FALSE(limiter.attempt("ip:" + huge));
    EXPECT_EQ(single(database, "SELECT MAX(LENGTH(key)) FROM rate_limits"), 64);
    // A flood of addresses: at most the ceiling and the attempts since the last prune stay.
    for (int i = 0; i < 1500; ++i)
        limiter.attempt("ip:10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256));
    // 1500 distinct keys were tried, so staying within 1100 shows that pruning took place during
    // the flood.
    EXPECT_LE(limiter.size(), 100u + 1000u);
    // After 61 s, the next attempt may prune again and trim the table to the ceiling.
    clock->advance(61);
    limiter.attempt("ip:192.0.2.1");
    EXPECT_LE(limiter.size(), 100u) << "the oldest windows make room";
    // A full hour later every earlier window is closed, and only the key just tried remains.
    clock->advance(3600);
    limiter.attempt("ip:192.0.2.2");
    EXPECT_EQ(limiter.size(), 1u) << "closed windows are forgotten";
    // Another kind of limit keeps its own windows.
    DatabaseRateLimiter other(database, clock, "account", 2, 3600, 100);
    // A key another kind of limit already holds still passes on its first attempt here, and
    // limiter's size stays 1, so each limiter counts only rows of its own kind.
    EXPECT_FALSE(other.attempt("ip:192.0.2.2"));
    EXPECT_EQ(limiter.size(), 1u);
}

// A database that fails under the limiter does not lift the limit.
TEST(DatabaseRateLimiter, CountsInMemoryWhileTheDatabaseFails) {
    auto store = freshDatabase();
    VELMORA_REQUIRE_TOOL(store.database != nullptr, store.skipReason);
    auto clock = std::make_shared<ManualClock>();
    // Two attempts per 60 s, the same as the count expected below without the tables.
    DatabaseRateLimiter limiter(*store.database, clock, "account", 2, 60);
    DatabaseRecentKeys known(*store.database, clock, 60);
    known.remember("account:a from 192.0.2.1");
    // Dropping both tables makes every later database call of the limiter and the key store fail.
    ASSERT_TRUE(store.database->transaction([](DatabaseSession& s) {
        s.exec("DROP TABLE rate_limits");
        s.exec("DROP TABLE known_keys");
    }));
    // Two attempts pass and the third is given a wait, as the limit of 2 would do with the tables
    // in place.
    EXPECT_FALSE(limiter.attempt("account:a"));
    EXPECT_FALSE(limiter.attempt("account:a"));
    EXPECT_TRUE(limiter.attempt("account:a"));
    // A key remembered after the failure is answered from memory, and an unrelated key is still
    // unknown.
    known.remember("account:a from 192.0.2.2");
    EXPECT_TRUE(known.contains("account:a from 192.0.2.2"));
    EXPECT_FALSE(known.contains("account:b from 192.0.2.2"));
}

TEST(DatabaseRateLimiter, KnownKeysAreForgottenWithAgeAndBounded) {
    auto store = freshDatabase();
    VELMORA_REQUIRE_TOOL(store.database != nullptr, store.skipReason);
    auto clock = std::make_shared<ManualClock>();
    // Keys live 100 s, and a prune keeps at most 10 of them.
    DatabaseRecentKeys keys(*store.database, clock, 100, 10);
    keys.remember("account:a@example.org from 198.51.100.7");
    clock->advance(50);
    // At 50 s the key is within its 100 s. The same account from another address is a different
    // key.
    EXPECT_TRUE(keys.contains("account:a@example.org from 198.51.100.7"));
    EXPECT_FALSE(keys.contains("account:a@example.org from 198.51.100.8"));
    for (int i = 0; i < 50; ++i)
        keys.remember("account:b@example.org from 10.0.0." + std::to_string(i));
    // The first key was remembered 101 s ago, past its 100 s lifetime.
    clock->advance(51);
    EXPECT_FALSE(keys.contains("account:a@example.org from 198.51.100.7"));
    keys.remember("account:c@example.org from 10.1.1.1"); // the minute since the last prune is up
    // 52 keys were remembered in all (1 + 50 + 1), and the prune leaves no more than the ceiling
    // of 10.
    EXPECT_LE(single(*store.database, "SELECT COUNT(*) FROM known_keys"), 10);
}

} // namespace
} // namespace velmora::server::testing
