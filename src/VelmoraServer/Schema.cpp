#include "VelmoraServer/Schema.hpp"

#include <string>
#include <vector>

namespace velmora::server::Schema {
namespace {

// One migration: statements in portable SQL, with {id} for the engine's auto-increment key.
const std::vector<std::vector<std::string>>& migrations() {
    static const std::vector<std::vector<std::string>> steps = {
        {
            // Version 1: accounts, tokens, one-time codes, friendships, live positions, tracks.
            "CREATE TABLE users (id TEXT PRIMARY KEY, email TEXT NOT NULL UNIQUE, user_name TEXT NOT NULL,"
            " password_hash TEXT NOT NULL, verified INTEGER NOT NULL DEFAULT 0,"
            " disabled INTEGER NOT NULL DEFAULT 0, user_version TEXT, device_token TEXT, image TEXT,"
            " friend_code TEXT NOT NULL UNIQUE, is_transmitting INTEGER NOT NULL DEFAULT 0,"
            " is_tracking INTEGER NOT NULL DEFAULT 0, current_track_id TEXT, stop_recording_ms BIGINT,"
            " created_ms BIGINT NOT NULL)",
            "CREATE TABLE tokens (hash TEXT PRIMARY KEY, user_id TEXT NOT NULL REFERENCES users(id) ON "
            "DELETE CASCADE,"
            " expires_ms BIGINT NOT NULL, created_ms BIGINT NOT NULL)",
            "CREATE INDEX tokens_user ON tokens(user_id)",
            "CREATE TABLE user_codes (hash TEXT PRIMARY KEY,"
            " user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE, kind TEXT NOT NULL,"
            " expires_ms BIGINT NOT NULL)",
            "CREATE INDEX user_codes_user ON user_codes(user_id)",
            // Directed edges: a request is (requester, recipient, 'pending'); friends hold an
            // 'accepted' edge each way; a block is one 'blocked' edge from the blocker.
            "CREATE TABLE friendships (id TEXT PRIMARY KEY,"
            " user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
            " friend_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE, state TEXT NOT NULL,"
            " created_ms BIGINT NOT NULL, UNIQUE (user_id, friend_id))",
            "CREATE INDEX friendships_friend ON friendships(friend_id)",
            "CREATE TABLE positions (seq {id}, id TEXT NOT NULL,"
            " user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE, track_id TEXT, idx BIGINT,"
            " date_ms BIGINT, altitude DOUBLE PRECISION, average_speed DOUBLE PRECISION,"
            " course DOUBLE PRECISION, distance DOUBLE PRECISION, glide_ratio DOUBLE PRECISION,"
            " heading_accuracy DOUBLE PRECISION, heart_rate DOUBLE PRECISION,"
            " horizontal_accuracy DOUBLE PRECISION, latitude DOUBLE PRECISION, longitude DOUBLE PRECISION,"
            " magnetic_heading DOUBLE PRECISION, speed DOUBLE PRECISION, time_elapsed DOUBLE PRECISION,"
            " true_heading DOUBLE PRECISION, vertical_accuracy DOUBLE PRECISION)",
            "CREATE INDEX positions_user ON positions(user_id, seq)",
            "CREATE TABLE tracks (id TEXT PRIMARY KEY, user_id TEXT NOT NULL REFERENCES users(id) ON DELETE "
            "CASCADE,"
            " unique_id TEXT NOT NULL, visibility INTEGER NOT NULL, name TEXT, notes TEXT, type TEXT,"
            " date_ms BIGINT, distance DOUBLE PRECISION, time DOUBLE PRECISION, altitude DOUBLE PRECISION,"
            " latitude DOUBLE PRECISION, longitude DOUBLE PRECISION, red DOUBLE PRECISION,"
            " green DOUBLE PRECISION, blue DOUBLE PRECISION, created_ms BIGINT NOT NULL,"
            " UNIQUE (user_id, unique_id))",
            "CREATE TABLE track_points (id TEXT PRIMARY KEY, track_id TEXT NOT NULL REFERENCES tracks(id) ON "
            "DELETE CASCADE,"
            " seq INTEGER NOT NULL, kind TEXT NOT NULL, document TEXT NOT NULL)",
            "CREATE INDEX track_points_track ON track_points(track_id, kind, seq)",
        },
        {
            // Version 2: the attempt windows and the addresses accounts signed in from, shared by
            // the instances of one PostgreSQL database (one SQLite instance keeps them in memory).
            // Keys are fixed-size hashes.
            "CREATE TABLE rate_limits (kind TEXT NOT NULL, key TEXT NOT NULL,"
            " window_start_ms BIGINT NOT NULL, count INTEGER NOT NULL, PRIMARY KEY (kind, key))",
            "CREATE INDEX rate_limits_age ON rate_limits(kind, window_start_ms)",
            "CREATE TABLE known_keys (key TEXT PRIMARY KEY, seen_ms BIGINT NOT NULL)",
            "CREATE INDEX known_keys_age ON known_keys(seen_ms)",
        },
        {
            // Version 3: each user's cloud record store. `seq` numbers every change of a user's
            // store in commit order; records, zones and values keep the number of their last
            // change, so "what changed since N" is an index range. A deleted record stays as a
            // tombstone (deleted = 1) for the devices that have not pulled since, until it is
            // older than the retention: a zone's purged_seq is the newest tombstone removed, and
            // a token from before it has expired. Assets are kept in the database (base64) so
            // every instance reaches them.
            "CREATE TABLE cloud_databases (user_id TEXT PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,"
            " generation TEXT NOT NULL, seq BIGINT NOT NULL, used_bytes BIGINT NOT NULL,"
            " created_ms BIGINT NOT NULL)",
            "CREATE TABLE cloud_zones (user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
            " name TEXT NOT NULL, generation TEXT NOT NULL, deleted INTEGER NOT NULL,"
            " change_seq BIGINT NOT NULL, deleted_seq BIGINT NOT NULL, purged_seq BIGINT NOT NULL DEFAULT 0,"
            " purged_ms BIGINT NOT NULL DEFAULT 0, PRIMARY KEY (user_id, name))",
            "CREATE TABLE cloud_records (user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
            " zone TEXT NOT NULL, name TEXT NOT NULL, type TEXT NOT NULL, fields TEXT NOT NULL,"
            " deleted INTEGER NOT NULL, change_seq BIGINT NOT NULL, size_bytes BIGINT NOT NULL,"
            " modified_ms BIGINT NOT NULL, PRIMARY KEY (user_id, zone, name))",
            "CREATE INDEX cloud_records_changes ON cloud_records(user_id, zone, change_seq)",
            "CREATE TABLE cloud_assets (user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
            " checksum TEXT NOT NULL, size_bytes BIGINT NOT NULL, content TEXT NOT NULL,"
            " created_ms BIGINT NOT NULL, PRIMARY KEY (user_id, checksum))",
            "CREATE TABLE cloud_asset_refs (user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
            " zone TEXT NOT NULL, record TEXT NOT NULL, checksum TEXT NOT NULL,"
            " PRIMARY KEY (user_id, zone, record, checksum))",
            "CREATE INDEX cloud_asset_refs_asset ON cloud_asset_refs(user_id, checksum)",
            "CREATE TABLE cloud_subscriptions (user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
            " id TEXT NOT NULL, created_ms BIGINT NOT NULL, PRIMARY KEY (user_id, id))",
            "CREATE TABLE cloud_values (user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
            " key TEXT NOT NULL, value TEXT, change_seq BIGINT NOT NULL, PRIMARY KEY (user_id, key))",
            "CREATE INDEX cloud_values_changes ON cloud_values(user_id, change_seq)",
        },
        {
            // Version 4: a live position sent again (its answer was lost) is found by its track and
            // index without reading the user's other positions.
            "CREATE INDEX positions_track ON positions(user_id, track_id, idx)",
        },
    };
    return steps;
}

std::string forEngine(std::string sql, Database::Engine engine) {
    const std::string placeholder = "{id}";
    const auto at = sql.find(placeholder);
    if (at != std::string::npos)
        sql.replace(at, placeholder.size(),
                    engine == Database::Engine::SQLite ? "INTEGER PRIMARY KEY AUTOINCREMENT"
                                                       : "BIGSERIAL PRIMARY KEY");
    return sql;
}

} // namespace

int latestVersion() { return static_cast<int>(migrations().size()); }

Result<int> migrate(Database& database) {
    int found = 0;
    bool tooNew = false;
    const Status status = database.transaction([&](DatabaseSession& session) {
        session.exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
        const auto row = session.queryRow("SELECT version FROM schema_version");
        if (!row) session.exec("INSERT INTO schema_version (version) VALUES (0)");
        found = row ? static_cast<int>(integerOf((*row)[0])) : 0;
        if (found > latestVersion()) {
            tooNew = true;
            return;
        }
        for (int version = found; version < latestVersion(); ++version) {
            for (const auto& sql : migrations()[static_cast<std::size_t>(version)])
                session.exec(forEngine(sql, database.engine()));
            session.exec("UPDATE schema_version SET version = ?", {std::to_string(version + 1)});
        }
    });
    if (!status) return status.error();
    if (tooNew)
        return Error("the database has schema version " + std::to_string(found) +
                     ", newer than this server's " + std::to_string(latestVersion()));
    return found;
}

} // namespace velmora::server::Schema
