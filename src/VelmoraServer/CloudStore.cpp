/*
 * Serves a per-user cloud store over the database: zones of typed records, assets addressed by
 * their content, push subscriptions and a key-value area, each request answered as a JSON Reply.
 * Every user has one store row whose counter numbers all changes. Records, zones and values carry
 * the number of their last change, and a change token is a generation text plus such a number, so
 * a pull lists what changed after it. Most writes open the store with its row locked, check every
 * item, then advance the counter and write. Deleted records stay as tombstones until
 * purgeTombstones forgets them. Assets no record references are dropped during later uploads once
 * their grace time has passed. Storage failures become a logged, generic 503 with a retry hint.
 */
#include "VelmoraServer/CloudStore.hpp"

#include "Platform/Log.hpp"
#include "VelmoraServer/Secrets.hpp"

#include <sodium.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <set>

namespace velmora::server {
namespace {

using nlohmann::json;

// Made with each new store, and used by record and change requests that name no zone.
constexpr const char* kDefaultZone = "zone1";
constexpr std::size_t kMaxSubscriptionIdBytes = 64;
// The length of a SHA-256 digest written as hex: two digits for each of its 32 bytes.
constexpr std::size_t kChecksumHexDigits = 64;
// The most stale assets one upload deletes, which keeps each upload's extra work small.
constexpr std::size_t kPurgeBatch = 100;

// Names of record types and fields: a letter or underscore first, then letters, digits or
// underscores. "Track_2" passes; "2Track" and "a-b" fail.
bool identifier(std::string_view text) {
    if (text.empty() || text.size() > kMaxCloudNameBytes) return false;
    if (!std::isalpha(static_cast<unsigned char>(text[0])) && text[0] != '_') return false;
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// Unlike identifiers, zone names may start with a digit and may contain hyphens, but no dots or
// spaces.
bool zoneName(std::string_view text) {
    return !text.empty() && text.size() <= kMaxCloudNameBytes &&
           std::all_of(text.begin(), text.end(), [](char c) {
               return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
           });
}

// Record names are the objects' ids on the devices: printable ASCII without spaces.
bool recordName(std::string_view text) {
    // Only bytes 0x21 to 0x7E pass, so a space (0x20), DEL and any non-ASCII byte fail.
    return !text.empty() && text.size() <= kMaxCloudNameBytes &&
           std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

bool subscriptionId(std::string_view text) {
    return !text.empty() && text.size() <= kMaxSubscriptionIdBytes &&
           std::all_of(text.begin(), text.end(), [](char c) {
               return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
           });
}

bool checksum(std::string_view text) {
    // Exactly 64 lowercase hex digits, the form sha256Hex gives through sodium_bin2hex. An
    // uppercase digest from a client is refused rather than treated as a different asset.
    return text.size() == kChecksumHexDigits && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// A string member of a JSON object. A missing key and a value of another type both give absent, so
// callers check contains when the two must differ.
std::optional<std::string> text(const json& body, const char* key) {
    const auto it = body.find(key);
    if (it == body.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::string sha256Hex(std::string_view bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

std::string toBase64(std::string_view bytes) {
    // The encoded length from libsodium counts a terminating NUL. For 3 bytes that is 4 characters
    // plus the NUL, so the buffer starts at 5.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.pop_back(); // the terminating NUL
    return out;
}

std::optional<std::string> fromBase64(std::string_view encoded) {
    // Room for the decoded bytes: every 4 characters give at most 3 bytes, plus slack for an
    // unpadded tail. 8 characters get a buffer of 9.
    std::string out(encoded.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    // No characters are ignored and the whole input must be consumed, so trailing or embedded junk
    // makes the text invalid instead of being dropped.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), encoded.data(),
                          encoded.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != encoded.data() + encoded.size())
        return std::nullopt;
    out.resize(length);
    return out;
}

std::string formatToken(const std::string& generation, std::int64_t seq) {
    // Tokens read "<generation>.<number>", and tokenSeq takes them apart against the same
    // generation.
    return generation + "." + std::to_string(seq);
}

// The number a token carries: absent for a token of another generation (a deleted zone, another
// user's store, a damaged text) or from beyond the store's last change.
std::optional<std::int64_t> tokenSeq(const std::string& token, const std::string& generation,
                                     std::int64_t current) {
    // The token must be the generation, a dot and at least one more character. With generation
    // "ab", "ab.7" passes this step, while "ab.", "abc.7" and "x.7" do not.
    if (token.size() <= generation.size() + 1 || token.compare(0, generation.size(), generation) != 0 ||
        token[generation.size()] != '.')
        return std::nullopt;
    std::int64_t seq = -1;
    const char* first = token.data() + generation.size() + 1;
    const char* last = token.data() + token.size();
    const auto [end, ec] = std::from_chars(first, last, seq);
    // The number must fill the rest of the token and lie in 0..current. With current 20, "ab.17"
    // gives 17, and "ab.25", "ab.-1" and "ab.17x" give absent.
    if (ec != std::errc{} || end != last || seq < 0 || seq > current) return std::nullopt;
    return seq;
}

// A user's store row: the generation that prefixes database and value tokens, the last change
// number handed out, and the bytes charged against the quota.
struct Store {
    std::string generation;
    std::int64_t seq = 0, usedBytes = 0;
};

// The caller's store, made (with the zone "zone1") at its first use. `lock`: holds the user's
// row until the transaction ends, which orders the user's changes (see the class comment).
Store openStore(DatabaseSession& s, const std::string& userId, std::int64_t nowMs, bool lock) {
    // The no-op UPDATE takes the row's write lock and returns the same columns as the plain read,
    // so both branches yield rows of one shape.
    const char* const select =
        lock ? "UPDATE cloud_databases SET seq = seq WHERE user_id = ?"
               " RETURNING generation, seq, used_bytes"
             : "SELECT generation, seq, used_bytes FROM cloud_databases WHERE user_id = ?";
    auto row = s.queryRow(select, {userId});
    if (!row) {
        // Only the transaction whose insert wins gets a row back and makes the default zone. A
        // concurrent first use loses the conflict without error and just reads the row afterwards.
        if (s.queryRow("INSERT INTO cloud_databases (user_id, generation, seq, used_bytes, created_ms)"
                       " VALUES (?, ?, 0, 0, ?) ON CONFLICT (user_id) DO NOTHING RETURNING user_id",
                       {userId, Secrets::randomHex(8), toSql(nowMs)}))
            s.exec("INSERT INTO cloud_zones (user_id, name, generation, deleted, change_seq, deleted_seq)"
                   " VALUES (?, ?, ?, 0, 0, 0)",
                   {userId, kDefaultZone, Secrets::randomHex(8)});
        // Reads again with the same statement, so a locking caller also holds the newly made row.
        row = s.queryRow(select, {userId});
        if (!row) throw DatabaseFailure("the cloud store of a user vanished");
    }
    return Store{textOf((*row)[0]), integerOf((*row)[1]), integerOf((*row)[2])};
}

// Takes `count` change numbers and adds `bytes` to the store's size; returns the last number.
std::int64_t advance(DatabaseSession& s, const std::string& userId, std::int64_t count, std::int64_t bytes) {
    // One statement both reserves the numbers and adjusts the size. With seq 40, count 3 returns
    // 43, and callers number their changes 41 to 43. A count of 0 only moves the size, and
    // negative bytes free space.
    const auto row =
        s.queryRow("UPDATE cloud_databases SET seq = seq + ?, used_bytes = used_bytes + ? WHERE user_id = ?"
                   " RETURNING seq",
                   {toSql(count), toSql(bytes), userId});
    if (!row) throw DatabaseFailure("the cloud store of a user vanished");
    return integerOf((*row)[0]);
}

// A zone's own generation prefixes its record tokens. purgedSeq is the newest tombstone forgotten,
// and purgedMs is when tombstones were last looked over.
struct Zone {
    std::string generation;
    bool deleted = false;
    std::int64_t purgedSeq = 0, purgedMs = 0;
};

// Finds a zone whether it is live or deleted; each caller decides what a deleted one means for it.
std::optional<Zone> findZone(DatabaseSession& s, const std::string& userId, const std::string& name) {
    const auto row = s.queryRow("SELECT generation, deleted, purged_seq, purged_ms FROM cloud_zones"
                                " WHERE user_id = ? AND name = ?",
                                {userId, name});
    if (!row) return std::nullopt;
    return Zone{textOf((*row)[0]), integerOf((*row)[1]) != 0, integerOf((*row)[2]), integerOf((*row)[3])};
}

json recordJson(const std::string& name, const std::string& type, const std::string& fields, std::int64_t seq,
                std::int64_t modifiedMs) {
    // changeTag is the change number in decimal, which modifyRecords compares with the tag a
    // client sends. modified is in seconds since 1970. Stored fields that fail to parse give a
    // discarded JSON value instead of an exception.
    return json{{"recordName", name},
                {"recordType", type},
                {"changeTag", std::to_string(seq)},
                {"modified", static_cast<double>(modifiedMs) / 1000.0},
                {"fields", json::parse(fields, nullptr, false)}};
}

// A per-item failure: code is one of the CloudError names returned to the client, and message says
// why.
struct ItemError {
    const char* code;
    std::string message;
};

// One field as the store keeps it, {"type", "value"}; absent with `why` when it is not one.
std::optional<json> checkField(const json& field, std::vector<std::string>& assets, std::string& why) {
    // Collects the checksums of asset fields into assets as a side effect, so modifyRecords can
    // check them against uploads.
    if (!field.is_object() || !field.contains("type") || !field["type"].is_string() ||
        !field.contains("value")) {
        why = "a field is an object with a type and a value";
        return std::nullopt;
    }
    const std::string type = field["type"].get<std::string>();
    const json& value = field["value"];
    json kept = value;
    bool fits = false;
    if (type == "string") {
        fits = value.is_string();
    } else if (type == "int64") {
        // Signed integers always fit. An unsigned one fits only up to the int64 maximum, so
        // 9223372036854775808 is refused.
        fits = value.is_number_integer() &&
               (!value.is_number_unsigned() ||
                value.get<std::uint64_t>() <=
                    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
    } else if (type == "double" || type == "date") {
        // Dates are seconds since 1970.
        fits = value.is_number();
        // Stored as a double even when sent as an integer: 5 is kept as 5.0.
        if (fits) kept = value.get<double>();
    } else if (type == "bytes") {
        // Bytes travel as standard Base64 and must decode completely; the text is stored as sent.
        fits = value.is_string() && fromBase64(value.get<std::string>()).has_value();
    } else if (type == "reference") {
        const auto name = value.is_object() ? text(value, "recordName") : std::nullopt;
        const auto action = value.is_object() ? value.find("action") : value.end();
        // A reference names a valid record and has no action or the action "none". The stored form
        // always spells out action none and drops any other members.
        fits = name && recordName(*name) && (action == value.end() || *action == "none");
        if (fits) kept = json{{"recordName", *name}, {"action", "none"}};
    } else if (type == "asset") {
        const auto sum = value.is_object() ? text(value, "checksum") : std::nullopt;
        fits = sum && checksum(*sum);
        if (fits) {
            assets.push_back(*sum);
            kept = json{{"checksum", *sum}};
        }
    } else {
        // The echoed type is cut to 32 bytes, so a long unknown type cannot make the error message
        // large.
        why = "unknown field type " + type.substr(0, 32);
        return std::nullopt;
    }
    if (!fits) {
        why = "a field's value does not fit its type " + type;
        return std::nullopt;
    }
    return json{{"type", type}, {"value", std::move(kept)}};
}

// A save checked and ready to write: fields is the canonical JSON text, tag the client's change
// tag if given, assets the sorted distinct checksums, and bytes what the record charges against
// the quota.
struct SaveItem {
    std::string name, type, fields;
    std::optional<std::string> tag;
    std::vector<std::string> assets;
    std::int64_t bytes = 0;
};

// Validates one save item in order: shape, name, type, optional change tag, then each field. The
// first problem ends the check with an ItemError.
std::variant<SaveItem, ItemError> parseSave(const json& item) {
    using namespace CloudError;
    if (!item.is_object()) return ItemError{kInvalidArguments, "a record is an object"};
    SaveItem save;
    const auto name = text(item, "recordName");
    const auto type = text(item, "recordType");
    if (!name || !recordName(*name))
        return ItemError{kInvalidArguments, "the record name is missing or invalid"};
    save.name = *name;
    if (!type || !identifier(*type))
        return ItemError{kInvalidArguments, "the record type is missing or invalid"};
    save.type = *type;
    if (item.contains("changeTag")) {
        save.tag = text(item, "changeTag");
        // A changeTag that is present but not a string, or longer than 32 bytes, is refused rather
        // than ignored.
        if (!save.tag || save.tag->size() > 32)
            return ItemError{kInvalidArguments, "the change tag is invalid"};
    }
    json fields = json::object();
    if (item.contains("fields")) {
        const json& given = item["fields"];
        if (!given.is_object()) return ItemError{kInvalidArguments, "fields are an object"};
        if (given.size() > kMaxCloudFields)
            return ItemError{kLimitExceeded, "the record has too many fields"};
        for (const auto& [key, field] : given.items()) {
            if (!identifier(key)) return ItemError{kInvalidArguments, "a field name is invalid"};
            std::string why;
            auto kept = checkField(field, save.assets, why);
            if (!kept) return ItemError{kInvalidArguments, why};
            fields[key] = std::move(*kept);
        }
    }
    // The dump replaces invalid UTF-8 instead of throwing, so a bad string in a field cannot abort
    // the request.
    save.fields = fields.dump(-1, ' ', false, json::error_handler_t::replace);
    if (save.fields.size() > kMaxCloudRecordBytes)
        return ItemError{kLimitExceeded, "the record is too large"};
    // Sorting and removing repeats gives one reference per checksum, even when several fields name
    // the same asset.
    std::sort(save.assets.begin(), save.assets.end());
    save.assets.erase(std::unique(save.assets.begin(), save.assets.end()), save.assets.end());
    // The charge counts the stored fields text plus the name and type. Fields of 50 bytes, a
    // 10-byte name and a 5-byte type charge 65.
    save.bytes = static_cast<std::int64_t>(save.fields.size() + save.name.size() + save.type.size());
    return save;
}

// A record row as read back. For a tombstone, fields are emptied and bytes is the tombstone
// charge.
struct StoredRecord {
    std::string type, fields;
    bool deleted = false;
    std::int64_t seq = 0, bytes = 0, modifiedMs = 0;
};

// Returns tombstones as well as live records. The result is absent only when the name was never
// stored or its tombstone was purged.
std::optional<StoredRecord> findRecord(DatabaseSession& s, const std::string& userId, const std::string& zone,
                                       const std::string& name) {
    const auto row =
        s.queryRow("SELECT type, fields, deleted, change_seq, size_bytes, modified_ms FROM cloud_records"
                   " WHERE user_id = ? AND zone = ? AND name = ?",
                   {userId, zone, name});
    if (!row) return std::nullopt;
    const auto& r = *row;
    return StoredRecord{textOf(r[0]),    textOf(r[1]),    integerOf(r[2]) != 0,
                        integerOf(r[3]), integerOf(r[4]), integerOf(r[5])};
}

// Tombstones are looked over at most this often per zone (a save's work, under the user's lock).
constexpr std::int64_t kPurgeEveryMs = 3600 * 1000;

// A tombstone keeps the name and type a pull needs to delete the object.
std::int64_t tombstoneBytes(const std::string& name, const std::string& type) {
    // A 10-byte name and a 5-byte type leave a tombstone of 15 bytes, which modifyRecords charges
    // and purgeTombstones releases.
    return static_cast<std::int64_t>(name.size() + type.size());
}

} // namespace

// Error replies share one body shape. A positive retryAfterSeconds goes both into the body and
// onto the Reply; zero or less leaves both out.
Reply CloudStore::failure(int status, const char* code, std::string message, int retryAfterSeconds) {
    json body{{"status", "error"}, {"code", code}, {"message", std::move(message)}};
    if (retryAfterSeconds > 0) body["retryAfter"] = retryAfterSeconds;
    Reply reply = Reply::json(body, status);
    reply.retryAfterSeconds = retryAfterSeconds;
    return reply;
}

std::int64_t CloudStore::nowMs() const {
    // The configured clock gives seconds as a double, and milliseconds are rounded, so 12.3456 s
    // becomes 12346 ms.
    return static_cast<std::int64_t>(std::llround(config_.clock->now().timeIntervalSince1970() * 1000.0));
}

Reply CloudStore::unavailable(const Status& status) {
    // The full error goes only to the log. The client gets a generic message and the configured
    // retry delay.
    Log::error("cloud store failure: {}", status.error().describe());
    return failure(503, CloudError::kServiceUnavailable, "The cloud store is unavailable; try again later",
                   config_.cloudRetryAfterSeconds);
}

void CloudStore::notifyChanged(const std::string& userId, const char* message) {
    // The message is addressed to the user's own id and names that same user, with no third value.
    events_.publish(userId, data::PushMessage{message, userId, std::nullopt});
}

// Forgets the zone's tombstones older than the retention; returns the bytes freed.
std::int64_t CloudStore::purgeTombstones(DatabaseSession& s, const std::string& userId,
                                         const std::string& zone, std::int64_t nowMs) {
    // The cutoff: tombstones modified before now minus the configured retention are forgotten.
    // With a retention of 30 days, the cut lies 2592000000 ms back.
    const auto before = nowMs - static_cast<std::int64_t>(config_.cloudTombstoneSeconds * 1000.0);
    const auto old =
        s.queryRow("SELECT COALESCE(MAX(change_seq), 0), COALESCE(SUM(size_bytes), 0), COUNT(*)"
                   " FROM cloud_records WHERE user_id = ? AND zone = ? AND deleted = 1 AND modified_ms < ?",
                   {userId, zone, toSql(before)});
    // newest is the highest change number among the forgotten tombstones, and freed is their total
    // charge. When there are none, both stay 0 and nothing is deleted.
    const std::int64_t newest = old ? integerOf((*old)[0]) : 0, freed = old ? integerOf((*old)[1]) : 0;
    if (old && integerOf((*old)[2]) > 0) {
        s.exec("DELETE FROM cloud_records WHERE user_id = ? AND zone = ? AND deleted = 1 AND modified_ms < ?",
               {userId, zone, toSql(before)});
        // Releases the freed bytes without taking a change number.
        advance(s, userId, 0, -freed);
    }
    // purged_ms moves to now on every call, so the hourly check in modifyRecords waits again even
    // when nothing was old. purged_seq only rises: forgetting tombstones 12 and 15 sets it to 15,
    // and zoneChanges then refuses tokens below 15, which could miss a deletion.
    s.exec("UPDATE cloud_zones SET purged_ms = ?, purged_seq = CASE WHEN purged_seq < ? THEN ? ELSE "
           "purged_seq END"
           " WHERE user_id = ? AND name = ?",
           {toSql(nowMs), toSql(newest), toSql(newest), userId, zone});
    return freed;
}

Reply CloudStore::zones(const Caller& caller) {
    json zones = json::array();
    const Status status = db_.transaction([&](DatabaseSession& s) {
        // Even this read makes the store on first use, so a new user sees the default zone.
        openStore(s, caller.userId, nowMs(), false);
        for (const auto& row :
             s.query("SELECT name FROM cloud_zones WHERE user_id = ? AND deleted = 0 ORDER BY name",
                     {caller.userId}))
            zones.push_back(json{{"zoneName", textOf(row[0])}});
    });
    if (!status) return unavailable(status);
    return Reply::json({{"status", "success"}, {"zones", zones}});
}

Reply CloudStore::saveZone(const Caller& caller, const nlohmann::json& body) {
    const auto name = text(body, "zoneName");
    if (!name || !zoneName(*name))
        return failure(400, CloudError::kInvalidArguments, "The zone name is invalid");
    bool full = false, subscribed = false;
    const Status status = db_.transaction([&](DatabaseSession& s) {
        openStore(s, caller.userId, nowMs(), true);
        const auto zone = findZone(s, caller.userId, *name);
        // Saving a live zone again succeeds without a change or a notification.
        if (zone && !zone->deleted) return;
        const auto live =
            s.queryRow("SELECT COUNT(*) FROM cloud_zones WHERE user_id = ? AND deleted = 0", {caller.userId});
        // The limit counts live zones only; rows of deleted zones stay and do not count.
        if (live && static_cast<std::size_t>(integerOf((*live)[0])) >= kMaxCloudZones) {
            full = true;
            return;
        }
        // Takes one number, so databaseChanges lists the zone as changed after any earlier token.
        const std::int64_t seq = advance(s, caller.userId, 1, 0);
        // A zone made again is a new zone: tokens of the deleted one expire.
        s.exec("INSERT INTO cloud_zones (user_id, name, generation, deleted, change_seq, deleted_seq)"
               " VALUES (?, ?, ?, 0, ?, 0) ON CONFLICT (user_id, name) DO UPDATE SET"
               " generation = EXCLUDED.generation, deleted = 0, change_seq = EXCLUDED.change_seq",
               {caller.userId, *name, Secrets::randomHex(8), toSql(seq)});
        // Checked inside the transaction, but the notification is sent only after the transaction
        // succeeded.
        subscribed =
            s.queryRow("SELECT 1 FROM cloud_subscriptions WHERE user_id = ?", {caller.userId}).has_value();
    });
    if (!status) return unavailable(status);
    if (full) return failure(413, CloudError::kLimitExceeded, "Too many zones");
    if (subscribed) notifyChanged(caller.userId, "databaseSubscription");
    return Reply::json({{"status", "success"}, {"zone", {{"zoneName", *name}}}});
}

Reply CloudStore::deleteZone(const Caller& caller, const nlohmann::json& body) {
    const auto name = text(body, "zoneName");
    if (!name || !zoneName(*name))
        return failure(400, CloudError::kInvalidArguments, "The zone name is invalid");
    bool found = false, subscribed = false;
    const Status status = db_.transaction([&](DatabaseSession& s) {
        openStore(s, caller.userId, nowMs(), true);
        const auto zone = findZone(s, caller.userId, *name);
        // A missing or already deleted zone changes nothing and becomes a 404.
        if (!zone || zone->deleted) return;
        found = true;
        const auto size = s.queryRow("SELECT COALESCE(SUM(size_bytes), 0) FROM cloud_records"
                                     " WHERE user_id = ? AND zone = ?",
                                     {caller.userId, *name});
        // Takes one number for the deletion and releases every byte charged by the zone's records
        // and tombstones.
        const std::int64_t seq = advance(s, caller.userId, 1, -integerOf(size ? (*size)[0] : SqlValue{}));
        // The records go with the zone, tombstones too: a device learns of the deleted zone
        // from the database's changes and starts it anew.
        s.exec("DELETE FROM cloud_records WHERE user_id = ? AND zone = ?", {caller.userId, *name});
        // Only the references go. The assets stay, and once no reference remains they can be
        // removed by the stale-asset cleanup in uploadAsset.
        s.exec("DELETE FROM cloud_asset_refs WHERE user_id = ? AND zone = ?", {caller.userId, *name});
        // deleted_seq records when the zone went away. Making the zone again does not reset it, so
        // databaseChanges can report both the deletion and the new zone.
        s.exec("UPDATE cloud_zones SET deleted = 1, change_seq = ?, deleted_seq = ? WHERE user_id = ? AND "
               "name = ?",
               {toSql(seq), toSql(seq), caller.userId, *name});
        subscribed =
            s.queryRow("SELECT 1 FROM cloud_subscriptions WHERE user_id = ?", {caller.userId}).has_value();
    });
    if (!status) return unavailable(status);
    if (!found) return failure(404, CloudError::kZoneNotFound, "No such zone");
    if (subscribed) notifyChanged(caller.userId, "databaseSubscription");
    return Reply::json({{"status", "success"}});
}

Reply CloudStore::databaseChanges(const Caller& caller, const nlohmann::json& body) {
    const auto token = text(body, "changeToken");
    // A changeToken of a non-string type is refused; an absent one asks for everything.
    if (body.contains("changeToken") && !token)
        return failure(400, CloudError::kInvalidArguments, "The change token is invalid");
    bool expired = false;
    json changed = json::array(), deleted = json::array();
    std::string next;
    const Status status = db_.transaction([&](DatabaseSession& s) {
        const Store store = openStore(s, caller.userId, nowMs(), false);
        // -1 stands for no token: every live zone is listed and no deletions, since there is no
        // earlier state to delete from.
        std::int64_t since = -1;
        if (token) {
            const auto seq = tokenSeq(*token, store.generation, store.seq);
            if (!seq) {
                expired = true;
                return;
            }
            since = *seq;
        }
        // Rows changed or deleted after the token. Without a token, change_seq > -1 takes every
        // zone and deleted_seq > 0 every zone ever deleted, whose deletion the loop then skips.
        for (const auto& row :
             s.query("SELECT name, deleted, change_seq, deleted_seq FROM cloud_zones"
                     " WHERE user_id = ? AND (change_seq > ? OR deleted_seq > ?) ORDER BY name",
                     {caller.userId, toSql(since), toSql(std::max<std::int64_t>(since, 0))})) {
            const json zone{{"zoneName", textOf(row[0])}};
            // A zone can appear in both lists. With a token at 10, a zone deleted at 12 and made
            // again at 14 is reported both deleted and changed, so the device drops it and starts
            // it anew.
            if (since >= 0 && integerOf(row[3]) > since) deleted.push_back(zone);
            if (integerOf(row[1]) == 0 && integerOf(row[2]) > since) changed.push_back(zone);
        }
        // The next token is the store's current number, which covers every change this read could
        // see.
        next = formatToken(store.generation, store.seq);
    });
    if (!status) return unavailable(status);
    if (expired)
        return failure(410, CloudError::kChangeTokenExpired, "The change token has expired; fetch anew");
    // Every changed zone fits one reply, so moreComing is always false here.
    return Reply::json({{"status", "success"},
                        {"changedZones", changed},
                        {"deletedZones", deleted},
                        {"changeToken", next},
                        {"moreComing", false}});
}

Reply CloudStore::zoneChanges(const Caller& caller, const nlohmann::json& body) {
    // An absent zoneName means the default zone, and so does a non-string one, because text gives
    // absent for it.
    const std::string zoneText = text(body, "zoneName").value_or(kDefaultZone);
    const auto token = text(body, "changeToken");
    std::size_t limit = kMaxCloudPageRecords;
    if (body.contains("resultsLimit")) {
        const json& l = body["resultsLimit"];
        if (!l.is_number_integer() || l.get<std::int64_t>() < 1)
            return failure(400, CloudError::kInvalidArguments, "resultsLimit is a positive number");
        // The client may lower the page size but never raise it above the server's maximum.
        limit = std::min<std::size_t>(limit, l.get<std::size_t>());
    }
    if (!zoneName(zoneText) || (body.contains("changeToken") && !token))
        return failure(400, CloudError::kInvalidArguments, "The zone name or change token is invalid");
    const char* refusal = nullptr;
    json records = json::array(), deleted = json::array();
    std::string next;
    bool more = false;
    const Status status = db_.transaction([&](DatabaseSession& s) {
        const Store store = openStore(s, caller.userId, nowMs(), false);
        const auto zone = findZone(s, caller.userId, zoneText);
        if (!zone) {
            refusal = CloudError::kZoneNotFound;
            return;
        }
        if (zone->deleted) {
            refusal = CloudError::kUserDeletedZone;
            return;
        }
        std::int64_t since = 0;
        if (token) {
            // Zone tokens carry the zone's generation but the store's numbers, so they are bounded
            // by store.seq. A zone made again gets a new generation, which expires the old tokens.
            const auto seq = tokenSeq(*token, zone->generation, store.seq);
            // Deletions after the token may have been forgotten since.
            if (!seq || *seq < zone->purgedSeq) {
                refusal = CloudError::kChangeTokenExpired;
                return;
            }
            since = *seq;
        }
        // First the numbers and sizes, to cut the page by count and bytes; then the records of
        // the page. `store.seq` was read first: every change up to it is visible here.
        const auto heads = s.query(
            "SELECT change_seq, size_bytes FROM cloud_records"
            " WHERE user_id = ? AND zone = ? AND change_seq > ? AND (deleted = 0 OR CAST(? AS BIGINT) > 0)"
            " ORDER BY change_seq LIMIT ?",
            {caller.userId, zoneText, toSql(since), toSql(since),
             toSql(static_cast<std::int64_t>(limit) + 1)});
        // cut is the last change number the page covers; it starts at the token's number.
        std::int64_t cut = since;
        std::size_t bytes = 0, taken = 0;
        for (const auto& head : heads) {
            bytes += static_cast<std::size_t>(integerOf(head[1]));
            // Stops at the count limit, or once the bytes pass the page limit. The first row is
            // always taken, so one large record still moves the client forward. With limit 2 and
            // numbers 5, 7, 9 after the token, 5 and 7 are taken, more is set and cut is 7.
            // Fetching limit + 1 heads lets a full page tell whether anything follows.
            if (taken == limit || (taken > 0 && bytes > kMaxCloudPageBytes)) {
                more = true;
                break;
            }
            cut = integerOf(head[0]);
            ++taken;
        }
        // When the page holds everything, the token jumps to the store's current number, past
        // numbers used by other zones or by values. A zone idle since 7 in a store at 43 gets a
        // token at 43.
        if (!more) cut = std::max(cut, store.seq);
        // A since of 0, the value when no token is given, leaves tombstones out here as in the
        // heads query. A first fetch therefore sees only live records, and later pulls include
        // deletions.
        for (const auto& row :
             s.query("SELECT name, type, fields, deleted, change_seq, modified_ms FROM cloud_records"
                     " WHERE user_id = ? AND zone = ? AND change_seq > ? AND change_seq <= ?"
                     " AND (deleted = 0 OR CAST(? AS BIGINT) > 0) ORDER BY change_seq",
                     {caller.userId, zoneText, toSql(since), toSql(cut), toSql(since)})) {
            if (integerOf(row[3]) != 0)
                deleted.push_back(json{{"recordName", textOf(row[0])}, {"recordType", textOf(row[1])}});
            else
                records.push_back(recordJson(textOf(row[0]), textOf(row[1]), textOf(row[2]),
                                             integerOf(row[4]), integerOf(row[5])));
        }
        next = formatToken(zone->generation, cut);
    });
    if (!status) return unavailable(status);
    if (refusal == CloudError::kZoneNotFound) return failure(404, refusal, "No such zone");
    if (refusal == CloudError::kUserDeletedZone) return failure(404, refusal, "The zone was deleted");
    if (refusal) return failure(410, refusal, "The change token has expired; fetch anew");
    return Reply::json({{"status", "success"},
                        {"records", records},
                        {"deleted", deleted},
                        {"changeToken", next},
                        {"moreComing", more}});
}

Reply CloudStore::lookupRecords(const Caller& caller, const nlohmann::json& body) {
    const std::string zoneText = text(body, "zoneName").value_or(kDefaultZone);
    const auto names = body.find("recordNames");
    if (!zoneName(zoneText) || names == body.end() || !names->is_array())
        return failure(400, CloudError::kInvalidArguments, "Give zoneName and recordNames");
    // Limits and names are checked before any database work, and one bad name refuses the whole
    // request.
    if (names->size() > kMaxCloudBatch)
        return failure(413, CloudError::kLimitExceeded, "At most 100 records per request");
    for (const auto& n : *names)
        if (!n.is_string() || !recordName(n.get<std::string>()))
            return failure(400, CloudError::kInvalidArguments, "A record name is invalid");
    bool zoneMissing = false;
    json records = json::array(), notFound = json::array();
    const Status status = db_.transaction([&](DatabaseSession& s) {
        openStore(s, caller.userId, nowMs(), false);
        const auto zone = findZone(s, caller.userId, zoneText);
        // A deleted zone answers as missing, whereas zoneChanges tells the two cases apart.
        if (!zone || zone->deleted) {
            zoneMissing = true;
            return;
        }
        for (const auto& n : *names) {
            const std::string name = n.get<std::string>();
            const auto r = findRecord(s, caller.userId, zoneText, name);
            // Tombstones count as not found. Each requested name gives one entry, so a name asked
            // twice appears twice.
            if (r && !r->deleted)
                records.push_back(recordJson(name, r->type, r->fields, r->seq, r->modifiedMs));
            else
                notFound.push_back(name);
        }
    });
    if (!status) return unavailable(status);
    if (zoneMissing) return failure(404, CloudError::kZoneNotFound, "No such zone");
    return Reply::json({{"status", "success"}, {"records", records}, {"notFound", notFound}});
}

Reply CloudStore::modifyRecords(const Caller& caller, const nlohmann::json& body) {
    using namespace CloudError;
    const std::string zoneText = text(body, "zoneName").value_or(kDefaultZone);
    const json empty = json::array();
    const json& saves = body.contains("save") ? body["save"] : empty;
    const json& deletes = body.contains("delete") ? body["delete"] : empty;
    const auto atomicField = body.find("atomic");
    // The default policy compares change tags; allKeys overwrites whatever the server holds.
    const auto policy = text(body, "savePolicy").value_or("ifServerRecordUnchanged");
    if (!zoneName(zoneText) || !saves.is_array() || !deletes.is_array() ||
        (atomicField != body.end() && !atomicField->is_boolean()) ||
        (policy != "ifServerRecordUnchanged" && policy != "allKeys"))
        return failure(400, kInvalidArguments, "Give zoneName, save and delete lists, atomic and savePolicy");
    if (saves.size() + deletes.size() > kMaxCloudBatch)
        return failure(413, kLimitExceeded, "At most 100 records per request");
    // atomic defaults to true: unless the client says false, one failing item stops every item.
    const bool atomic = atomicField == body.end() || atomicField->get<bool>();
    const bool overwrite = policy == "allKeys";

    // Items in request order: saves, then deletions. Each ends applied or with an error.
    struct Item {
        std::string name;
        bool save = false;
        std::optional<SaveItem> record;
        std::optional<std::string> tag;
        std::optional<ItemError> error;
        json serverRecord;
        bool applied = false;
        std::int64_t seq = 0;
    };
    std::vector<Item> items;
    std::set<std::string> seen;
    // Parsing happens before the transaction. A failed save keeps its name in the error only if
    // the name is valid; otherwise the name is empty.
    for (const auto& s : saves) {
        Item item;
        item.save = true;
        auto parsed = parseSave(s);
        if (auto* error = std::get_if<ItemError>(&parsed)) {
            item.name = s.is_object() ? text(s, "recordName").value_or("") : "";
            if (!recordName(item.name)) item.name.clear();
            item.error = *error;
        } else {
            item.record = std::move(std::get<SaveItem>(parsed));
            item.name = item.record->name;
            item.tag = item.record->tag;
        }
        items.push_back(std::move(item));
    }
    // A deletion needs a valid name. A changeTag, if present, must be a string of at most 32
    // bytes, and it makes the deletion conditional.
    for (const auto& d : deletes) {
        Item item;
        const auto name = d.is_object() ? text(d, "recordName") : std::nullopt;
        const auto tag = d.is_object() ? text(d, "changeTag") : std::nullopt;
        if (!name || !recordName(*name) || (d.contains("changeTag") && (!tag || tag->size() > 32)))
            item.error =
                ItemError{kInvalidArguments, "a deletion names a record, with its change tag or none"};
        else {
            item.name = *name;
            item.tag = tag;
        }
        items.push_back(std::move(item));
    }
    // A name used twice, even once as a save and once as a deletion, fails every occurrence after
    // the first.
    for (auto& item : items)
        if (!item.error && !seen.insert(item.name).second)
            item.error = ItemError{kInvalidArguments, "a record is named twice in one request"};

    const char* refusal = nullptr;
    bool subscribed = false, anyFailed = false;
    const std::int64_t now = nowMs();
    const Status status = db_.transaction([&](DatabaseSession& s) {
        // The lock held from here orders this batch after any other locked change of the same
        // user, so the checks below see the store as the writes will find it.
        const Store store = openStore(s, caller.userId, now, true);
        const auto zone = findZone(s, caller.userId, zoneText);
        if (!zone || zone->deleted) {
            refusal = kZoneNotFound;
            return;
        }
        // store.usedBytes was read before the purge, so the bytes the purge freed are taken off
        // locally.
        std::int64_t usedBytes = store.usedBytes;
        // Runs at most once per kPurgeEveryMs for each zone, because purgeTombstones records the
        // time even when it frees nothing.
        if (now - zone->purgedMs >= kPurgeEveryMs)
            usedBytes -= purgeTombstones(s, caller.userId, zoneText, now);
        // Checks first, against the store as it is now that no other change of this user runs.
        std::int64_t delta = 0, applying = 0;
        // Rows read during the checks are kept and reused when writing, so each record is looked
        // up once.
        std::vector<std::optional<StoredRecord>> stored(items.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            Item& item = items[i];
            if (item.error) continue;
            stored[i] = findRecord(s, caller.userId, zoneText, item.name);
            const auto& current = stored[i];
            const bool live = current && !current->deleted;
            // A save without a tag means a new record; a deletion without one is unconditional
            // (devices delete by name).
            if (live && !overwrite && (item.save || item.tag) && item.tag != std::to_string(current->seq)) {
                item.error = ItemError{kServerRecordChanged, "the record changed on the server"};
                item.serverRecord =
                    recordJson(item.name, current->type, current->fields, current->seq, current->modifiedMs);
                continue;
            }
            // Without allKeys, a tag on a record that is missing or a tombstone reports it
            // deleted. An untagged save of such a name creates it, and an untagged deletion
            // succeeds doing nothing.
            if (!live && item.tag && !overwrite) {
                item.error = ItemError{kUnknownItem, "the record was deleted on the server"};
                continue;
            }
            if (item.save) {
                // A tombstone's type does not bind a new save; only a live record keeps its type.
                if (live && current->type != item.record->type) {
                    item.error = ItemError{kInvalidArguments, "a record keeps its type"};
                    continue;
                }
                // Every asset must already be uploaded by this user, and the first missing
                // checksum fails the item.
                for (const auto& sum : item.record->assets)
                    if (!s.queryRow("SELECT 1 FROM cloud_assets WHERE user_id = ? AND checksum = ?",
                                    {caller.userId, sum})) {
                        item.error = ItemError{kAssetFileNotFound, "an asset of the record was not uploaded"};
                        break;
                    }
                if (item.error) continue;
                // The charge changes by the difference. Replacing a 120-byte record with an
                // 80-byte one adds -40, and a new 80-byte record over a tombstone of 15 adds 65.
                delta += item.record->bytes - (current ? current->bytes : 0);
                ++applying;
            } else if (live) {
                // A deletion replaces the record's charge with the tombstone's. Deletions of
                // absent records cost nothing and take no number.
                delta += tombstoneBytes(item.name, current->type) - current->bytes;
                ++applying;
            }
        }
        anyFailed =
            std::any_of(items.begin(), items.end(), [](const Item& i) { return i.error.has_value(); });
        // An atomic batch with any failure writes nothing. A non-atomic batch goes on with the
        // items that passed.
        if (anyFailed && atomic) return;
        // Only a growing batch is checked against the quota, so a store already over it can still
        // shrink. A refusal stops the whole batch.
        if (delta > 0 && usedBytes + delta > static_cast<std::int64_t>(config_.cloudQuotaBytes)) {
            refusal = kQuotaExceeded;
            return;
        }
        // Nothing needs a number, for example when the batch only deletes records already gone.
        // Those items succeed without advancing the store.
        if (applying == 0) {
            for (auto& item : items)
                item.applied = !item.error;
            return;
        }
        // advance returns the last reserved number, so subtracting gives the one before the first.
        // With the store at 40 and 3 items applying, 41 to 43 are reserved and seq restarts at 40.
        std::int64_t seq = advance(s, caller.userId, applying, delta) - applying;
        for (std::size_t i = 0; i < items.size(); ++i) {
            Item& item = items[i];
            if (item.error) continue;
            item.applied = true;
            const auto& current = stored[i];
            // Deleting an absent or deleted record counts as applied but writes nothing and uses
            // no number, which matches leaving it out of applying.
            if (!item.save && !(current && !current->deleted)) continue; // nothing to delete
            item.seq = ++seq;
            // Old references go first on both paths: a save adds its current set back and a
            // deletion leaves none, so assets the record dropped become unreferenced.
            s.exec("DELETE FROM cloud_asset_refs WHERE user_id = ? AND zone = ? AND record = ?",
                   {caller.userId, zoneText, item.name});
            if (item.save) {
                const SaveItem& r = *item.record;
                s.exec("INSERT INTO cloud_records (user_id, zone, name, type, fields, deleted, change_seq,"
                       " size_bytes, modified_ms) VALUES (?, ?, ?, ?, ?, 0, ?, ?, ?)"
                       " ON CONFLICT (user_id, zone, name) DO UPDATE SET type = EXCLUDED.type,"
                       " fields = EXCLUDED.fields, deleted = 0, change_seq = EXCLUDED.change_seq,"
                       " size_bytes = EXCLUDED.size_bytes, modified_ms = EXCLUDED.modified_ms",
                       {caller.userId, zoneText, r.name, r.type, r.fields, toSql(item.seq), toSql(r.bytes),
                        toSql(now)});
                for (const auto& sum : r.assets)
                    s.exec(
                        "INSERT INTO cloud_asset_refs (user_id, zone, record, checksum) VALUES (?, ?, ?, ?)",
                        {caller.userId, zoneText, r.name, sum});
            } else {
                // A deletion keeps the row as a tombstone with empty fields and its own change
                // number, so later pulls report it until it is purged.
                s.exec("UPDATE cloud_records SET deleted = 1, fields = '{}', change_seq = ?, size_bytes = ?,"
                       " modified_ms = ? WHERE user_id = ? AND zone = ? AND name = ?",
                       {toSql(item.seq), toSql(tombstoneBytes(item.name, current->type)), toSql(now),
                        caller.userId, zoneText, item.name});
            }
        }
        // After the loop, seq is the last number used, and it becomes the zone's change number
        // that databaseChanges reads.
        s.exec("UPDATE cloud_zones SET change_seq = ? WHERE user_id = ? AND name = ?",
               {toSql(seq), caller.userId, zoneText});
        subscribed =
            s.queryRow("SELECT 1 FROM cloud_subscriptions WHERE user_id = ?", {caller.userId}).has_value();
    });
    if (!status) return unavailable(status);
    if (refusal == kZoneNotFound) return failure(404, kZoneNotFound, "No such zone");
    if (refusal == kQuotaExceeded)
        return failure(507, kQuotaExceeded, "The cloud store of this account is full");
    // Sent only for a committed batch that wrote something, and only when the user has a
    // subscription.
    if (subscribed) notifyChanged(caller.userId, "databaseSubscription");

    json saved = json::array(), deleted = json::array(), errors = json::array();
    for (const auto& item : items) {
        // applied is true only for items written or accepted as a no-op; after an atomic failure
        // every item falls to the error branch.
        if (item.applied) {
            // Echoed saves carry their new change number as the tag and now as the modified time.
            if (item.save)
                saved.push_back(recordJson(item.name, item.record->type, item.record->fields, item.seq, now));
            else
                deleted.push_back(item.name);
            continue;
        }
        json error{{"recordName", item.name}};
        if (item.error) {
            error["code"] = item.error->code;
            error["message"] = item.error->message;
            if (!item.serverRecord.is_null()) error["serverRecord"] = item.serverRecord;
        } else {
            // An item that passed its own checks but was held back by an atomic failure.
            error["code"] = kBatchRequestFailed;
            error["message"] = "another record of the atomic batch failed";
        }
        errors.push_back(std::move(error));
    }
    // The reply is 409 whenever any item failed, atomic or not; saved and deleted still list what
    // a non-atomic batch wrote.
    if (!anyFailed) return Reply::json({{"status", "success"}, {"saved", saved}, {"deleted", deleted}});
    Reply reply =
        failure(409, kPartialFailure, atomic ? "No record was saved: some failed" : "Some records failed");
    reply.body["errors"] = errors;
    reply.body["saved"] = saved;
    reply.body["deleted"] = deleted;
    return reply;
}

Reply CloudStore::uploadAsset(const Caller& caller, std::string_view bytes) {
    // The size is checked against the configured asset limit before any hashing or database work.
    if (bytes.size() > config_.cloudMaxAssetBytes)
        return failure(413, CloudError::kLimitExceeded, "The asset is too large");
    // Assets are addressed by the SHA-256 of their bytes, so the same content uploaded twice is
    // one asset.
    const std::string sum = sha256Hex(bytes);
    const auto size = static_cast<std::int64_t>(bytes.size());
    bool full = false;
    const Status status = db_.transaction([&](DatabaseSession& s) {
        const std::int64_t now = nowMs();
        Store store = openStore(s, caller.userId, now, true);
        // Assets no record took up within the grace time go first (a few at a time).
        const auto stale = s.query(
            "SELECT a.checksum, a.size_bytes FROM cloud_assets a WHERE a.user_id = ? AND a.created_ms < ?"
            " AND NOT EXISTS (SELECT 1 FROM cloud_asset_refs r WHERE r.user_id = a.user_id"
            " AND r.checksum = a.checksum) LIMIT ?",
            {caller.userId, toSql(now - static_cast<std::int64_t>(config_.cloudAssetGraceSeconds * 1000.0)),
             toSql(static_cast<std::int64_t>(kPurgeBatch))});
        // The sizes of the deleted stale assets are added up and released in one advance.
        std::int64_t freed = 0;
        for (const auto& row : stale) {
            s.exec("DELETE FROM cloud_assets WHERE user_id = ? AND checksum = ?",
                   {caller.userId, textOf(row[0])});
            freed += integerOf(row[1]);
        }
        if (freed > 0) {
            advance(s, caller.userId, 0, -freed);
            store.usedBytes -= freed;
        }
        // Re-uploading an existing asset charges nothing and refreshes created_ms, which restarts
        // its grace time until a record refers to it. An asset that was just deleted above as
        // stale is stored afresh.
        if (s.queryRow(
                "UPDATE cloud_assets SET created_ms = ? WHERE user_id = ? AND checksum = ? RETURNING 1",
                {toSql(now), caller.userId, sum}))
            return; // stored already: its grace time starts again
        // Uses the size after the cleanup, so freed stale assets make room for this one.
        if (store.usedBytes + size > static_cast<std::int64_t>(config_.cloudQuotaBytes)) {
            full = true;
            return;
        }
        // Content is stored as Base64 text, about a third larger, but only the raw size is
        // charged: 3000 bytes are stored as 4000 characters and charge 3000.
        s.exec("INSERT INTO cloud_assets (user_id, checksum, size_bytes, content, created_ms) VALUES (?, ?, "
               "?, ?, ?)",
               {caller.userId, sum, toSql(size), toBase64(bytes), toSql(now)});
        advance(s, caller.userId, 0, size);
    });
    if (!status) return unavailable(status);
    if (full) return failure(507, CloudError::kQuotaExceeded, "The cloud store of this account is full");
    return Reply::json({{"status", "success"}, {"checksum", sum}, {"size", size}});
}

// Returns the bytes on success or an error Reply. It only reads, without locking or creating the
// store.
std::variant<std::string, Reply> CloudStore::downloadAsset(const Caller& caller, const std::string& sum) {
    if (!checksum(sum)) return failure(400, CloudError::kInvalidArguments, "The checksum is invalid");
    std::optional<std::string> encoded;
    const Status status = db_.read([&](DatabaseSession& s) {
        const auto row = s.queryRow("SELECT content FROM cloud_assets WHERE user_id = ? AND checksum = ?",
                                    {caller.userId, sum});
        if (row) encoded = textOf((*row)[0]);
    });
    if (!status) return unavailable(status);
    if (!encoded) return failure(404, CloudError::kAssetFileNotFound, "No such asset");
    auto bytes = fromBase64(*encoded);
    // Stored content that no longer decodes is answered as unavailable, and the checksum appears
    // only in the log.
    if (!bytes) return unavailable(Error("a stored asset is damaged", sum));
    return std::move(*bytes);
}

Reply CloudStore::subscriptions(const Caller& caller) {
    json list = json::array();
    const Status status = db_.read([&](DatabaseSession& s) {
        for (const auto& row :
             s.query("SELECT id FROM cloud_subscriptions WHERE user_id = ? ORDER BY id", {caller.userId}))
            list.push_back(json{{"subscriptionID", textOf(row[0])}});
    });
    if (!status) return unavailable(status);
    return Reply::json({{"status", "success"}, {"subscriptions", list}});
}

Reply CloudStore::saveSubscription(const Caller& caller, const nlohmann::json& body) {
    const auto id = text(body, "subscriptionID");
    if (!id || !subscriptionId(*id))
        return failure(400, CloudError::kInvalidArguments, "The subscription id is invalid");
    bool full = false;
    const Status status = db_.transaction([&](DatabaseSession& s) {
        openStore(s, caller.userId, nowMs(), true);
        // Saving an existing id again succeeds without counting or changing it.
        if (s.queryRow("SELECT 1 FROM cloud_subscriptions WHERE user_id = ? AND id = ?",
                       {caller.userId, *id}))
            return;
        const auto count =
            s.queryRow("SELECT COUNT(*) FROM cloud_subscriptions WHERE user_id = ?", {caller.userId});
        if (count && static_cast<std::size_t>(integerOf((*count)[0])) >= kMaxCloudSubscriptions) {
            full = true;
            return;
        }
        s.exec("INSERT INTO cloud_subscriptions (user_id, id, created_ms) VALUES (?, ?, ?)",
               {caller.userId, *id, toSql(nowMs())});
    });
    if (!status) return unavailable(status);
    if (full) return failure(413, CloudError::kLimitExceeded, "Too many subscriptions");
    return Reply::json({{"status", "success"}, {"subscription", {{"subscriptionID", *id}}}});
}

Reply CloudStore::deleteSubscription(const Caller& caller, const nlohmann::json& body) {
    const auto id = text(body, "subscriptionID");
    if (!id || !subscriptionId(*id))
        return failure(400, CloudError::kInvalidArguments, "The subscription id is invalid");
    bool found = false;
    const Status status = db_.transaction([&](DatabaseSession& s) {
        // The RETURNING row tells, within the same statement, whether anything was deleted.
        found = s.queryRow("DELETE FROM cloud_subscriptions WHERE user_id = ? AND id = ? RETURNING id",
                           {caller.userId, *id})
                    .has_value();
    });
    if (!status) return unavailable(status);
    if (!found) return failure(404, CloudError::kUnknownItem, "No such subscription");
    return Reply::json({{"status", "success"}});
}

Reply CloudStore::values(const Caller& caller, const std::string& changeToken) {
    bool expired = false;
    json values = json::object(), removed = json::array();
    std::string next;
    const Status status = db_.transaction([&](DatabaseSession& s) {
        const Store store = openStore(s, caller.userId, nowMs(), false);
        std::int64_t since = -1;
        // An empty token asks for every value. Removed keys are then left out, since there is no
        // earlier state to drop them from.
        if (!changeToken.empty()) {
            const auto seq = tokenSeq(changeToken, store.generation, store.seq);
            if (!seq) {
                expired = true;
                return;
            }
            since = *seq;
        }
        // Rows with a NULL value are removed keys. They keep their change number so pulls with a
        // token can report them.
        for (const auto& row :
             s.query("SELECT key, value FROM cloud_values WHERE user_id = ? AND change_seq > ?"
                     " AND (value IS NOT NULL OR CAST(? AS BIGINT) >= 0) ORDER BY key",
                     {caller.userId, toSql(since), toSql(since)})) {
            // Stored values are JSON text; one that fails to parse yields a discarded value
            // instead of an exception.
            if (row[1])
                values[textOf(row[0])] = json::parse(*row[1], nullptr, false);
            else
                removed.push_back(textOf(row[0]));
        }
        next = formatToken(store.generation, store.seq);
    });
    if (!status) return unavailable(status);
    if (expired)
        return failure(410, CloudError::kChangeTokenExpired, "The change token has expired; fetch anew");
    return Reply::json(
        {{"status", "success"}, {"values", values}, {"removed", removed}, {"changeToken", next}});
}

Reply CloudStore::saveValues(const Caller& caller, const nlohmann::json& body) {
    const json none = json::object(), noneRemoved = json::array();
    const json& values = body.contains("values") ? body["values"] : none;
    const json& removed = body.contains("removed") ? body["removed"] : noneRemoved;
    if (!values.is_object() || !removed.is_array())
        return failure(400, CloudError::kInvalidArguments,
                       "Give values (an object) and removed (a list of keys)");
    // A first bound on the request's own keys; the store-wide bound is checked later against the
    // merged result.
    if (values.size() + removed.size() > kMaxCloudValueKeys)
        return failure(413, CloudError::kLimitExceeded, "Too many keys");
    // Keys are settings names: no control characters (PostgreSQL's text holds no NUL either).
    const auto validKey = [](const std::string& key) {
        return !key.empty() && key.size() <= kMaxCloudValueKeyBytes &&
               std::none_of(key.begin(), key.end(),
                            [](char c) { return static_cast<unsigned char>(c) < 0x20; });
    };
    std::map<std::string, std::optional<std::string>> writes;
    for (const auto& [key, value] : values.items()) {
        // null is refused as a value because a NULL row marks a removed key.
        if (!validKey(key) || value.is_null())
            return failure(400, CloudError::kInvalidArguments, "A key is invalid");
        writes[key] = value.dump(-1, ' ', false, json::error_handler_t::replace);
    }
    for (const auto& key : removed) {
        if (!key.is_string() || !validKey(key.get<std::string>()))
            return failure(400, CloudError::kInvalidArguments, "A key is invalid");
        // Removals go into the map after the values, so a key that is both set and removed ends
        // removed.
        writes[key.get<std::string>()] = std::nullopt;
    }
    bool full = false;
    std::string next;
    const Status status = db_.transaction([&](DatabaseSession& s) {
        const Store store = openStore(s, caller.userId, nowMs(), true);
        // Each key costs its name plus its value text. The map is rebuilt from the stored rows and
        // the planned writes to judge the store as it would be.
        std::map<std::string, std::size_t> sizes;
        for (const auto& row :
             s.query("SELECT key, value FROM cloud_values WHERE user_id = ? AND value IS NOT NULL",
                     {caller.userId}))
            sizes[textOf(row[0])] = textOf(row[0]).size() + textOf(row[1]).size();
        for (const auto& [key, value] : writes) {
            if (value)
                sizes[key] = key.size() + value->size();
            else
                sizes.erase(key);
        }
        std::size_t total = 0;
        for (const auto& entry : sizes)
            total += entry.second;
        // A write that would leave too many keys or bytes fails entirely. Removing keys can bring
        // a full store back under its bounds.
        if (sizes.size() > kMaxCloudValueKeys || total > kMaxCloudValuesBytes) {
            full = true;
            return;
        }
        // One number covers the whole batch. An empty request takes none and returns the current
        // token.
        const std::int64_t seq = writes.empty() ? store.seq : advance(s, caller.userId, 1, 0);
        // A removal upserts a NULL value instead of deleting the row, so the removal stays visible
        // to values().
        for (const auto& [key, value] : writes)
            s.exec("INSERT INTO cloud_values (user_id, key, value, change_seq) VALUES (?, ?, ?, ?)"
                   " ON CONFLICT (user_id, key) DO UPDATE SET value = EXCLUDED.value, change_seq = "
                   "EXCLUDED.change_seq",
                   {caller.userId, key, value, toSql(seq)});
        next = formatToken(store.generation, seq);
    });
    if (!status) return unavailable(status);
    if (full) return failure(507, CloudError::kQuotaExceeded, "The key-value store of this account is full");
    // Notifies only when something was written, and only after the commit.
    if (!writes.empty()) notifyChanged(caller.userId, "cloudKeyValueChanged");
    return Reply::json({{"status", "success"}, {"changeToken", next}});
}

} // namespace velmora::server
