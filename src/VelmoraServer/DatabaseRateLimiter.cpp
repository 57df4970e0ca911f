/*
 * Counts attempts per key in the shared database and remembers recently seen keys there, falling
 * back to the in-memory RateLimiter and RecentKeys when a transaction fails. Each call stamps the
 * clock in whole milliseconds, runs its statement in its own transaction, and may then prune.
 * claimPrune lets one caller at a time prune, once a minute or after a thousand calls. Pruning
 * deletes closed windows or expired keys first, then every row older than the newest maxKeys.
 */
#include "VelmoraServer/DatabaseRateLimiter.hpp"

#include "Platform/Log.hpp"

#include <algorithm>
#include <cmath>

namespace velmora::server {
namespace {

constexpr std::int64_t kPruneEveryMs = 60000;
constexpr int kPruneEveryAttempts = 1000;

std::int64_t millisecondsOf(const Clock& clock) {
    // Seconds since 1970, rounded to the nearest millisecond.
    return static_cast<std::int64_t>(std::llround(clock.now().timeIntervalSince1970() * 1000.0));
}

std::int64_t toMilliseconds(double seconds) {
    return static_cast<std::int64_t>(std::llround(seconds * 1000.0));
}

// Whether a prune is due, claiming it when it is (one caller of the many at once).
bool claimPrune(std::atomic<std::int64_t>& prunedMs, std::atomic<int>& since, std::int64_t nowMs) {
    // Every call raises the counter, even when no prune is due. Because prunedMs starts at 0, an
    // epoch time minus 0 passes 60000, so the first call after start always prunes.
    const bool due = ++since >= kPruneEveryAttempts || nowMs - prunedMs >= kPruneEveryMs;
    if (!due) return false;
    std::int64_t last = prunedMs;
    // Only the caller whose compare-exchange moves prunedMs from the value it read wins. A
    // concurrent caller that read the same value fails and skips this prune.
    if (!prunedMs.compare_exchange_strong(last, nowMs)) return false;
    since = 0;
    return true;
}

} // namespace

DatabaseRateLimiter::DatabaseRateLimiter(Database& database, std::shared_ptr<Clock> clock, std::string kind,
                                         int limit, double windowSeconds, std::size_t maxKeys)
    : database_(database), clock_(clock), kind_(std::move(kind)), limit_(limit),
      windowSeconds_(windowSeconds), maxKeys_(maxKeys),
      fallback_(std::move(clock), limit, windowSeconds, maxKeys) {}

std::optional<int> DatabaseRateLimiter::attempt(std::string_view key) {
    const std::int64_t now = millisecondsOf(*clock_);
    // A window that started at or before this time has closed. With a 60 s window and now at
    // 1,000,000 ms, the cutoff is 940,000, so a window started at 940,000 restarts.
    const std::int64_t closedBefore = now - toMilliseconds(windowSeconds_);
    std::optional<SqlRow> row;
    // A window closed opens anew with this attempt; a full one stays at limit + 1, refused.
    const Status status = database_.transaction([&](DatabaseSession& s) {
        // A new key inserts count 1. A closed window restarts at now with count 1. An open window
        // counts one more, capped at limit + 1. With limit 5, attempts one to five pass, and the
        // sixth and every later one in the window stay at 6 and are refused.
        row =
            s.queryRow("INSERT INTO rate_limits AS r (kind, key, window_start_ms, count) VALUES (?, ?, ?, 1)"
                       " ON CONFLICT (kind, key) DO UPDATE SET"
                       " window_start_ms = CASE WHEN r.window_start_ms <= ? THEN EXCLUDED.window_start_ms"
                       " ELSE r.window_start_ms END,"
                       " count = CASE WHEN r.window_start_ms <= ? THEN 1 ELSE LEAST(r.count + 1, ?) END"
                       " RETURNING window_start_ms, count",
                       {kind_, limiterKey(key), toSql(now), toSql(closedBefore), toSql(closedBefore),
                        toSql(static_cast<std::int64_t>(limit_) + 1)});
    });
    // If the transaction fails or returns no row, the attempt is counted in fallback_. Its counts
    // are separate from the database's.
    if (!status || !row) {
        Log::error("rate limits counted in memory: {}", status ? "no row" : status.error().describe());
        return fallback_.attempt(key);
    }
    // Pruning runs in a separate transaction after the count has committed. If it fails, it only
    // logs.
    pruneIfDue(now);
    // nullopt lets the attempt through.
    if (integerOf((*row)[1]) <= limit_) return std::nullopt;
    // The wait is the seconds until the window reopens, rounded up and at least 1. For a window
    // started at 940,500 with 60 s, it reopens at 1,000,500: at now 1,000,000 that is 0.5 s, so 1;
    // at now 990,000 it is 10.5 s, so 11.
    const std::int64_t reopens = integerOf((*row)[0]) + toMilliseconds(windowSeconds_);
    return std::max(1, static_cast<int>(std::ceil(static_cast<double>(reopens - now) / 1000.0)));
}

void DatabaseRateLimiter::pruneIfDue(std::int64_t nowMs) {
    if (!claimPrune(prunedMs_, sincePrune_, nowMs)) return;
    const Status status = database_.transaction([&](DatabaseSession& s) {
        s.exec("DELETE FROM rate_limits WHERE kind = ? AND window_start_ms <= ?",
               {kind_, toSql(nowMs - toMilliseconds(windowSeconds_))});
        // Keeps this kind's newest maxKeys windows by start time and deletes the older rest.
        s.exec("DELETE FROM rate_limits WHERE kind = ? AND key IN (SELECT key FROM rate_limits"
               " WHERE kind = ? ORDER BY window_start_ms DESC OFFSET ?)",
               {kind_, kind_, toSql(static_cast<std::int64_t>(maxKeys_))});
    });
    if (!status) Log::error("cannot prune the rate limits: {}", status.error().describe());
}

std::size_t DatabaseRateLimiter::size() {
    std::size_t count = 0;
    const Status status = database_.transaction([&](DatabaseSession& s) {
        const auto row = s.queryRow("SELECT COUNT(*) FROM rate_limits WHERE kind = ?", {kind_});
        if (row) count = static_cast<std::size_t>(integerOf((*row)[0]));
    });
    // A failed count reads as 0 windows.
    return status ? count : 0;
}

DatabaseRecentKeys::DatabaseRecentKeys(Database& database, std::shared_ptr<Clock> clock, double keepSeconds,
                                       std::size_t maxKeys)
    : database_(database), clock_(clock), keepSeconds_(keepSeconds), maxKeys_(maxKeys),
      fallback_(std::move(clock), keepSeconds, maxKeys) {}

void DatabaseRecentKeys::remember(std::string_view key) {
    const std::int64_t now = millisecondsOf(*clock_);
    const Status status = database_.transaction([&](DatabaseSession& s) {
        // A repeated key only moves its seen time forward, so each key has one row.
        s.exec("INSERT INTO known_keys (key, seen_ms) VALUES (?, ?)"
               " ON CONFLICT (key) DO UPDATE SET seen_ms = EXCLUDED.seen_ms",
               {limiterKey(key), toSql(now)});
    });
    if (!status) {
        Log::error("known addresses kept in memory: {}", status.error().describe());
        // Only a failed write goes to memory; a successful one leaves fallback_ untouched.
        fallback_.remember(key);
    }
    pruneIfDue(now);
}

bool DatabaseRecentKeys::contains(std::string_view key) {
    const std::int64_t now = millisecondsOf(*clock_);
    bool found = false;
    const Status status = database_.transaction([&](DatabaseSession& s) {
        // A key counts only if it was seen strictly within the last keepSeconds.
        found = s.queryRow("SELECT 1 FROM known_keys WHERE key = ? AND seen_ms > ?",
                           {limiterKey(key), toSql(now - toMilliseconds(keepSeconds_))})
                    .has_value();
    });
    if (!status) Log::error("known addresses read from memory: {}", status.error().describe());
    // fallback_ is asked even when the database answered, so keys remembered in memory during a
    // failure still count afterwards.
    return found || fallback_.contains(key);
}

void DatabaseRecentKeys::pruneIfDue(std::int64_t nowMs) {
    if (!claimPrune(prunedMs_, sincePrune_, nowMs)) return;
    const Status status = database_.transaction([&](DatabaseSession& s) {
        // Drops keys not seen within keepSeconds, then everything past the newest maxKeys by seen
        // time.
        s.exec("DELETE FROM known_keys WHERE seen_ms <= ?", {toSql(nowMs - toMilliseconds(keepSeconds_))});
        s.exec(
            "DELETE FROM known_keys WHERE key IN (SELECT key FROM known_keys ORDER BY seen_ms DESC OFFSET ?)",
            {toSql(static_cast<std::int64_t>(maxKeys_))});
    });
    if (!status) Log::error("cannot prune the known addresses: {}", status.error().describe());
}

} // namespace velmora::server
