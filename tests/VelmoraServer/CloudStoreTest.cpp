/*
 * Tests the per-user cloud record store over HTTP on both engines. It covers records in zones,
 * with change tags for conditional saves, change tokens for paged pulls and tombstones, assets
 * named by SHA-256, quotas, subscriptions and key values, isolation between users, and refusal of
 * bad input. Device wraps one user's token and the request shapes, helper functions build records
 * and batches, and statusForDeclaredBody speaks raw HTTP to see the answer given before any body
 * is sent. A final test runs two server instances on one PostgreSQL database.
 */
#include "ServerTestSupport.hpp"

#include <sodium.h>
#include <sqlite3.h>

#include <pqxx/pqxx>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <set>

namespace velmora::server::testing {
namespace {

using nlohmann::json;

// Parameterised by engine name, as EngineTest is.
class CloudStoreTest : public ::testing::TestWithParam<std::string> {};

// Every field value is typed: an object with a type and a value.
json stringField(const std::string& value) { return {{"type", "string"}, {"value", value}}; }

// Builds a record whose only field is notes; the change tag is sent only when non-empty, and a
// save without one claims the record is new.
json record(const std::string& name, const std::string& notes, const std::string& tag = {},
            const std::string& type = "Track") {
    json r{{"recordName", name}, {"recordType", type}, {"fields", {{"notes", stringField(notes)}}}};
    if (!tag.empty()) r["changeTag"] = tag;
    return r;
}

// Every batch goes to zone1, and atomic true asks for all or nothing.
json modify(const json& saves, const json& deletes = json::array(), bool atomic = true) {
    return {{"zoneName", "zone1"}, {"save", saves}, {"delete", deletes}, {"atomic", atomic}};
}

// Lower-case hex SHA-256 from libsodium, the checksum by which the asset endpoints name content.
std::string sha256Hex(const std::string& bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

// The status a server answers to a request head that declares a body of `length` bytes, of
// which none is sent: a refusal must come without the body.
int statusForDeclaredBody(int port, const std::string& requestLine, const std::string& token,
                          std::size_t length) {
    // A raw socket is used because an HTTP client would send the declared body; only the head goes
    // out here, so any reply was given without a body.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int status = 0;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string head =
            requestLine + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
            "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
        std::string reply;
        // MSG_NOSIGNAL keeps a connection the server has already closed from raising SIGPIPE in
        // the test.
        if (::send(fd, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size())) {
            char buffer[4096];
            pollfd p{fd, POLLIN, 0};
            // Reads until the status line is complete, or until 5 s pass without data.
            while (reply.find("\r\n") == std::string::npos && ::poll(&p, 1, 5000) > 0) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                reply.append(buffer, static_cast<std::size_t>(n));
            }
        }
        // In "HTTP/1.1 401 Unauthorized" the code sits at offsets 9 to 11, so substr(9, 3) gives
        // "401"; a shorter reply leaves the status at 0.
        if (reply.size() > 12) status = std::atoi(reply.substr(9, 3).c_str());
    }
    ::close(fd);
    return status;
}

// The cloud store as a device uses it: one user on one server.
struct Device {
    // Held by reference, so a Device must not outlive its server.
    TestServer& server;
    std::string token;

    HttpReply call(const std::string& method, const std::string& path, const json& body = nullptr) {
        return server.call(method, path, body, token);
    }
    HttpReply save(const json& saves, const json& deletes = json::array(), bool atomic = true) {
        return call("POST", "/api/cloud/records/modify", modify(saves, deletes, atomic));
    }
    // Saves one record and returns its new tag.
    std::string put(const std::string& name, const std::string& notes, const std::string& tag = {}) {
        const auto reply = save(json::array({record(name, notes, tag)}));
        EXPECT_EQ(reply.status, 200) << reply.body.dump();
        // The first saved record's changeTag, which is empty when the save failed.
        return reply.body["saved"][0].value("changeTag", "");
    }
    // An empty since pulls from the start, and a limit of 0 leaves resultsLimit out.
    HttpReply pull(const std::string& since = {}, int limit = 0) {
        json body{{"zoneName", "zone1"}};
        if (!since.empty()) body["changeToken"] = since;
        if (limit > 0) body["resultsLimit"] = limit;
        return call("POST", "/api/cloud/changes/zone", body);
    }
    json lookup(const std::vector<std::string>& names) {
        return call("POST", "/api/cloud/records/lookup", {{"zoneName", "zone1"}, {"recordNames", names}})
            .body;
    }
    // Raw bytes up and down.
    httplib::Result upload(const std::string& bytes) {
        httplib::Client client("127.0.0.1", server.port());
        return client.Put("/api/cloud/assets", {{"Authorization", "Bearer " + token}}, bytes,
                          "application/octet-stream");
    }
    httplib::Result download(const std::string& checksum) {
        httplib::Client client("127.0.0.1", server.port());
        return client.Get("/api/cloud/assets?checksum=" + checksum, {{"Authorization", "Bearer " + token}});
    }
};

// Maps each record's name to its notes string, the form most checks compare.
std::map<std::string, std::string> notesByName(const json& records) {
    std::map<std::string, std::string> result;
    for (const auto& r : records)
        result[r.value("recordName", "")] = r["fields"]["notes"].value("value", "");
    return result;
}

TEST_P(CloudStoreTest, APullReturnsSavedRecordsWithTheirFieldsThenOnlyWhatChangedAndTombstones) {
    TestServer server(GetParam());
    VELMORA_SERVER_OR_SKIP(server);
    Device a{server, server.signUp("a@example.org").token};
    // The bytes contain a NUL that the length 14 keeps, so the upload must carry binary content
    // intact.
    const auto asset = a.upload(std::string("points\0archive", 14));
    ASSERT_TRUE(asset);
    const std::string sum = json::parse(asset->body).value("checksum", "");
    const json fields{
        {"name", stringField("Morning walk")},
        {"distance", {{"type", "double"}, {"value", 1234.5}}},
        {"count", {{"type", "int64"}, {"value", 9007199254740993LL}}},
        {"date", {{"type", "date"}, {"value", 1714557600.25}}},
        {"color", {{"type", "bytes"}, {"value", "AAEC/w=="}}},
        {"folder", {{"type", "reference"}, {"value", {{"recordName", "F-1"}, {"action", "none"}}}}},
        {"coursePoints", {{"type", "asset"}, {"value", {{"checksum", sum}}}}}};
    auto reply = a.save(json::array({{{"recordName", "T-1"}, {"recordType", "Track"}, {"fields", fields}},
                                     record("T-2", "second"),
                                     record("T-3", "third")}));
    ASSERT_EQ(reply.status, 200) << reply.body.dump();

    auto first = a.pull();
    ASSERT_EQ(first.status, 200);
    ASSERT_EQ(first.body["records"].size(), 3u);
    // The first record's fields come back equal to what was sent, every type included.
    EXPECT_EQ(first.body["records"][0]["fields"], fields);
    EXPECT_EQ(first.body["records"][0]["recordType"], "Track");
    EXPECT_TRUE(first.body["deleted"].empty());
    EXPECT_FALSE(first.body["moreComing"].get<bool>());
    const std::string token = first.body["changeToken"];
    const std::string tag2 = first.body["records"][1]["changeTag"];

    // Nothing changed: nothing comes, and the token stands.
    auto again = a.pull(token);
    EXPECT_TRUE(again.body["records"].empty());
    EXPECT_EQ(again.body["changeToken"], token);

    // T-2 is saved with its current tag, T-4 is new and T-3 is deleted; the pull since the token
    // then holds just the two saves and one tombstone naming T-3 and its type.
    a.put("T-2", "second, edited", tag2);
    a.put("T-4", "fourth");
    ASSERT_EQ(a.save(json::array(), json::array({{{"recordName", "T-3"}}})).status, 200);
    auto changes = a.pull(token);
    EXPECT_EQ(notesByName(changes.body["records"]),
              (std::map<std::string, std::string>{{"T-2", "second, edited"}, {"T-4", "fourth"}}));
    EXPECT_EQ(changes.body["deleted"], json::array({{{"recordName", "T-3"}, {"recordType", "Track"}}}));
    // A device starting afresh gets the live records and no tombstones.
    auto fresh = a.pull();
    EXPECT_EQ(fresh.body["records"].size(), 3u);
    EXPECT_TRUE(fresh.body["deleted"].empty());
    // A deleted name and an unknown name are both listed under notFound.
    const auto found = a.lookup({"T-1", "T-3", "NOPE"});
    EXPECT_EQ(found["records"].size(), 1u);
    EXPECT_EQ(found["notFound"], json::array({"T-3", "NOPE"}));
}

TEST_P(CloudStoreTest, AConditionalSaveFailsWithTheServersCopyWhenTheTagIsNoLongerCurrent) {
    TestServer server(GetParam());
    VELMORA_SERVER_OR_SKIP(server);
    Device a{server, server.signUp("a@example.org").token};
    // Each save gives the record a new tag, and t2 is current after the second.
    const std::string t1 = a.put("R", "one");
    const std::string t2 = a.put("R", "two", t1);
    EXPECT_NE(t1, t2);

    struct Case {
        const char* name;
        json save;
        const char* code;
    };
    // A stale tag and a missing tag both lose to the stored copy, which the error carries back,
    // and a save under another record type is invalidArguments; each gets 409 partialFailure with
    // one error.
    const std::vector<Case> cases = {
        {"stale tag", record("R", "from an old copy", t1), "serverRecordChanged"},
        {"no tag on an existing record", record("R", "as if new"), "serverRecordChanged"},
        {"another type", record("R", "x", t2, "Waypoint"), "invalidArguments"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reply = a.save(json::array({c.save}));
        EXPECT_EQ(reply.status, 409);
        EXPECT_EQ(reply.body["code"], "partialFailure");
        ASSERT_EQ(reply.body["errors"].size(), 1u);
        EXPECT_EQ(reply.body["errors"][0]["code"], c.code);
        if (std::string(c.code) == "serverRecordChanged") {
            EXPECT_EQ(reply.body["errors"][0]["serverRecord"]["changeTag"], t2);
            EXPECT_EQ(reply.body["errors"][0]["serverRecord"]["fields"]["notes"]["value"], "two");
        }
    }
    // None of the refused saves touched the stored notes.
    EXPECT_EQ(notesByName(a.lookup({"R"})["records"]), (std::map<std::string, std::string>{{"R", "two"}}));

    // A stale deletion fails too; a deleted record refuses a tag, and takes a save as new.
    auto stale = a.save(json::array(), json::array({{{"recordName", "R"}, {"changeTag", t1}}}));
    EXPECT_EQ(stale.body["errors"][0]["code"], "serverRecordChanged");
    // Deleting with the current tag t2 succeeds; saving afterwards with t2 is unknownItem, while a
    // save without a tag creates the record anew.
    ASSERT_EQ(a.save(json::array(), json::array({{{"recordName", "R"}, {"changeTag", t2}}})).status, 200);
    EXPECT_EQ(a.save(json::array({record("R", "again", t2)})).body["errors"][0]["code"], "unknownItem");
    const std::string t3 = a.put("R", "new again");
    // "allKeys" overwrites whatever the server holds.
    auto forced = a.call("POST", "/api/cloud/records/modify",
                         {{"save", json::array({record("R", "forced", t1)})}, {"savePolicy", "allKeys"}});
    EXPECT_EQ(forced.status, 200);
    EXPECT_NE(forced.body["saved"][0]["changeTag"], t3);
}

TEST_P(CloudStoreTest, AnAtomicBatchSavesAllOrNothingAndANonAtomicOneWhatItCan) {
    TestServer server(GetParam());
    VELMORA_SERVER_OR_SKIP(server);
    Device a{server, server.signUp("a@example.org").token};
    const std::string tag = a.put("OLD", "v1");
    a.put("OLD", "v2", tag);
    const json batch = json::array({record("N-1", "new"), record("OLD", "stale", tag), record("N-2", "new")});

    // Atomic: the stale OLD fails with serverRecordChanged and the two new records with
    // batchRequestFailed, none is stored, and a pull still holds only OLD.
    auto atomic = a.save(batch);
    EXPECT_EQ(atomic.status, 409);
    std::map<std::string, std::string> codes;
    for (const auto& e : atomic.body["errors"])
        codes[e["recordName"].get<std::string>()] = e["code"].get<std::string>();
    EXPECT_EQ(codes, (std::map<std::string, std::string>{{"N-1", "batchRequestFailed"},
                                                         {"OLD", "serverRecordChanged"},
                                                         {"N-2", "batchRequestFailed"}}));
    EXPECT_EQ(a.lookup({"N-1", "N-2"})["records"].size(), 0u);
    EXPECT_EQ(a.pull().body["records"].size(), 1u);

    // Non-atomic: the two new records are saved and only OLD fails, yet the status is still 409.
    auto partial = a.save(batch, json::array(), false);
    EXPECT_EQ(partial.status, 409);
    EXPECT_EQ(partial.body["saved"].size(), 2u);
    EXPECT_EQ(partial.body["errors"].size(), 1u);
    EXPECT_EQ(a.lookup({"N-1", "N-2"})["records"].size(), 2u);

    // At most 100 records, saves and deletions together; a name twice in one batch is refused.
    json many = json::array(), deletions = json::array();
    for (int i = 0; i < 60; ++i)
        many.push_back(record("M-" + std::to_string(i), "m"));
    for (int i = 0; i < 41; ++i)
        deletions.push_back({{"recordName", "D-" + std::to_string(i)}});
    // 60 saves and 41 deletions make 101, one over the limit, so 413; after one deletion is
    // dropped they make exactly 100 and succeed, even though the deleted names never existed.
    auto tooMany = a.save(many, deletions);
    EXPECT_EQ(tooMany.status, 413);
    EXPECT_EQ(tooMany.body["code"], "limitExceeded");
    deletions.erase(deletions.size() - 1);
    EXPECT_EQ(a.save(many, deletions).status, 200);
    // Of the two saves of X in one batch, the second is the one refused.
    EXPECT_EQ(a.save(json::array({record("X", "1"), record("X", "2")})).body["errors"][1]["code"],
              "invalidArguments");
}

// Several devices save the same record from the same copy at the same moment: exactly one wins,
// every other is told the record changed, and what is stored is the winner's.
TEST_P(CloudStoreTest, ConcurrentSavesFromOneTagHaveExactlyOneWinner) {
    TestServer server(GetParam());
    VELMORA_SERVER_OR_SKIP(server);
    Device a{server, server.signUp("a@example.org").token};
    // 15 rounds, and in each of them 4 threads save R from the same tag.
    constexpr int kRounds = 15, kDevices = 4;
    std::string tag = a.put("R", "start");
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Each thread raises ready and spins until all four have, so the saves start together.
        std::atomic<int> ready{0};
        std::vector<HttpReply> replies(kDevices);
        std::vector<std::thread> threads;
        for (int d = 0; d < kDevices; ++d)
            threads.emplace_back([&, d] {
                ++ready;
                while (ready < kDevices)
                    std::this_thread::yield();
                if (d == round % kDevices) std::this_thread::yield(); // vary who comes first
                replies[d] = a.save(json::array(
                    {record("R", "round " + std::to_string(round) + " device " + std::to_string(d), tag)}));
            });
        for (auto& t : threads)
            t.join();
        int winners = 0;
        std::string winner;
        for (const auto& r : replies) {
            if (r.status == 200) {
                ++winners;
                winner = r.body["saved"][0]["fields"]["notes"]["value"].get<std::string>();
                // The winner's new tag becomes the base for the next round, so every round starts
                // from the current tag.
                tag = r.body["saved"][0]["changeTag"].get<std::string>();
            } else {
                EXPECT_EQ(r.status, 409);
                EXPECT_EQ(r.body["errors"][0]["code"], "serverRecordChanged");
            }
        }
        // Exactly one 200 per round, and the stored notes and tag are the winner's.
        ASSERT_EQ(winners, 1);
        const auto stored = a.lookup({"R"})["records"][0];
        EXPECT_EQ(stored["fields"]["notes"]["value"], winner);
        EXPECT_EQ(stored["changeTag"], tag);
    }
}

TEST_P(CloudStoreTest, PagedPullsMissNoChangeMadeBetweenPages) {
    TestServer server(GetParam());
    VELMORA_SERVER_OR_SKIP(server);
    Device a{server, server.signUp("a@example.org").token};
    // expected holds the latest notes of each record, and tags holds its current tag.
    std::map<std::string, std::string> expected, tags;
    // Saves 30 records, R-0 to R-29, in three batches of ten.
    for (int batch = 0; batch < 3; ++batch) {
        json saves = json::array();
        for (int i = 0; i < 10; ++i) {
            const std::string name = "R-" + std::to_string(batch * 10 + i);
            saves.push_back(record(name, "v0"));
            expected[name] = "v0";
        }
        const auto reply = a.save(saves);
        for (const auto& r : reply.body["saved"])
            tags[r["recordName"].get<std::string>()] = r["changeTag"].get<std::string>();
    }
    std::map<std::string, std::string> seen;
    std::string token;
    int pages = 0, edit = 0;
    // Pages hold at most 7 records, so 30 records need at least five pages (7, 7, 7, 7, 2), which
    // the last check asserts.
    for (bool more = true; more; ++pages) {
        auto page = a.pull(token, 7);
        ASSERT_EQ(page.status, 200);
        EXPECT_LE(page.body["records"].size(), 7u);
        for (const auto& [name, notes] : notesByName(page.body["records"]))
            seen[name] = notes;
        token = page.body["changeToken"].get<std::string>();
        more = page.body["moreComing"];
        // Another device edits records both behind and ahead of the pages read.
        if (edit < 4) {
            // Edits R-0, R-9, R-18 and R-27 in turn, each with its current tag, and records the
            // new notes as expected.
            const std::string name = "R-" + std::to_string(edit * 9);
            const std::string notes = "v" + std::to_string(edit + 1);
            tags[name] = a.put(name, notes, tags[name]);
            expected[name] = notes;
            ++edit;
        }
        // Bounds the loop in case moreComing never turns false.
        ASSERT_LT(pages, 20);
    }
    // Once moreComing is false, pulls go on from the token until a page is empty, which picks up
    // the edits made after the last page.
    for (auto page = a.pull(token); !page.body["records"].empty(); page = a.pull(token)) {
        for (const auto& [name, notes] : notesByName(page.body["records"]))
            seen[name] = notes;
        token = page.body["changeToken"].get<std::string>();
    }
    // Every record must have been seen with its latest notes.
    EXPECT_EQ(seen, expected);
    EXPECT_GE(pages, 5);
}

TEST_P(CloudStoreTest, ADeletedZoneIsToldAndItsTokensExpire) {
    TestServer server(GetParam());
    VELMORA_SERVER_OR_SKIP(server);
    Device a{server, server.signUp("a@example.org").token};
    Device b{server, server.signUp("b@example.org").token};
    a.put("R", "one");
    // A zone token and a database token are taken before the zone is deleted.
    const std::string zoneToken = a.pull().body["changeToken"];
    const std::string databaseToken =
        a.call("POST", "/api/cloud/changes/database", json::object()).body["changeToken"];
    EXPECT_EQ(a.call("GET", "/api/cloud/zones").body["zones"], json::array({{{"zoneName", "zone1"}}}));

    ASSERT_EQ(a.call("DELETE", "/api/cloud/zones", {{"zoneName", "zone1"}}).status, 200);
    // The database changes since the old token list zone1 as deleted and no zone as changed.
    auto database = a.call("POST", "/api/cloud/changes/database", {{"changeToken", databaseToken}});
    EXPECT_EQ(database.body["deletedZones"], json::array({{{"zoneName", "zone1"}}}));
    EXPECT_TRUE(database.body["changedZones"].empty());
    // The deleted zone's token gets userDeletedZone, while a save to it and a pull of an unknown
    // zone get zoneNotFound.
    EXPECT_EQ(a.pull(zoneToken).body["code"], "userDeletedZone");
    EXPECT_EQ(a.save(json::array({record("R", "two")})).body["code"], "zoneNotFound");
    EXPECT_EQ(a.call("POST", "/api/cloud/changes/zone", {{"zoneName", "other"}}).body["code"],
              "zoneNotFound");

    // Made again, the zone is a new one: empty, and the old zone token has expired.
    ASSERT_EQ(a.call("POST", "/api/cloud/zones", {{"zoneName", "zone1"}}).status, 200);
    auto expired = a.pull(zoneToken);
    EXPECT_EQ(expired.status, 410);
    EXPECT_EQ(expired.body["code"], "changeTokenExpired");
    EXPECT_TRUE(a.pull().body["records"].empty());
    // The token from the report of the deletion shows the recreated zone1 as changed.
    const std::string newDatabaseToken = database.body["changeToken"];
    EXPECT_EQ(a.call("POST", "/api/cloud/changes/database", {{"changeToken", newDatabaseToken}})
                  .body["changedZones"],
              json::array({{{"zoneName", "zone1"}}}));

    // Damaged tokens, tokens from beyond the last change and another user's tokens have expired.
    const std::string own = a.pull().body["changeToken"];
    // Tokens read as a prefix, a dot and a number, as tokenNumber below reads them; beyond keeps
    // the prefix with a number past any change, and own + "0" multiplies the number by ten.
    const std::string beyond = own.substr(0, own.find('.') + 1) + "999999";
    for (const std::string& token : {std::string("garbage"), std::string("."), beyond, own + "0"})
        EXPECT_EQ(a.pull(token).body["code"], "changeTokenExpired") << token;
    EXPECT_EQ(a.pull(own).status, 200);
    // A's token pulled with B's credentials has expired rather than serving A's zone.
    EXPECT_EQ(b.pull(own).body["code"], "changeTokenExpired");
    EXPECT_EQ(b.call("POST", "/api/cloud/changes/database", {{"changeToken", newDatabaseToken}}).body["code"],
              "changeTokenExpired");
}

// Tombstones are kept for the retention time, then forgotten; a token from before a forgotten
// deletion has expired, one from after it has not.
TEST_P(CloudStoreTest, OldTombstonesAreForgottenAndTokensFromBeforeThemExpire) {
    // Tombstones are kept for ten days.
    TestServer server(GetParam(), [](ServerConfig& c) { c.cloudTombstoneSeconds = 10 * 86400.0; });
    VELMORA_SERVER_OR_SKIP(server);
    Device a{server, server.signUp("a@example.org").token};
    a.put("GONE", "deleted soon");
    a.put("KEPT", "stays");
    const std::string beforeDeletion = a.pull().body["changeToken"];
    ASSERT_EQ(a.save(json::array(), json::array({{{"recordName", "GONE"}}})).status, 200);
    const std::string afterDeletion = a.pull(beforeDeletion).body["changeToken"];

    // Within the retention the deletion is still told.
    server.clock().advance(9 * 86400.0);
    // Nine days on, a save looks over the tombstones and keeps the deletion, since it is still
    // within retention.
    a.put("NEW-1", "a save looks over the tombstones");
    EXPECT_EQ(a.pull(beforeDeletion).body["deleted"].size(), 1u);

    // Two more days make eleven, past the ten days, so the next save drops the tombstone: the
    // token from before it gets 410, and the one from after it still pulls NEW-1 and NEW-2.
    server.clock().advance(2 * 86400.0);
    a.put("NEW-2", "and forgets the old ones");
    auto expired = a.pull(beforeDeletion);
    EXPECT_EQ(expired.status, 410);
    EXPECT_EQ(expired.body["code"], "changeTokenExpired");
    auto current = a.pull(afterDeletion);
    ASSERT_EQ(current.status, 200);
    EXPECT_EQ(notesByName(current.body["records"]),
              (std::map<std::string, std::string>{{"NEW-1", "a save looks over the tombstones"},
                                                  {"NEW-2", "and forgets the old ones"}}));
    // A fresh pull holds KEPT, NEW-1 and NEW-2.
    EXPECT_EQ(notesByName(a.pull().body["records"]).size(), 3u);
    EXPECT_EQ(a.lookup({"GONE"})["notFound"], json::array({"GONE"}));
}

TEST_P(CloudStoreTest, AssetsRoundTripByContentAndUnusedOnesExpire) {
    TestServer server(GetParam(), [](ServerConfig& c) {
        // Assets may be up to 100000 bytes, and unreferenced ones are kept for an hour.
        c.cloudMaxAssetBytes = 100000;
        c.cloudAssetGraceSeconds = 3600;
    });
    VELMORA_SERVER_OR_SKIP(server);
    Device a{server, server.signUp("a@example.org").token};
    std::string bytes;
    // i * 7 % 256 runs through every byte value, since 7 and 256 share no factor.
    for (int i = 0; i < 70000; ++i)
        bytes += static_cast<char>(i * 7 % 256);
    auto up = a.upload(bytes);
    ASSERT_TRUE(up);
    ASSERT_EQ(up->status, 200) << up->body;
    EXPECT_EQ(json::parse(up->body)["checksum"], sha256Hex(bytes));
    auto down = a.download(sha256Hex(bytes));
    ASSERT_TRUE(down);
    EXPECT_EQ(down->status, 200);
    EXPECT_EQ(down->body, bytes);
    EXPECT_EQ(a.upload(bytes)->status, 200); // the same content again is the same asset

    // A record may refer only to an asset uploaded before.
    const std::string unknown = sha256Hex("never uploaded");
    const json withAsset{
        {"recordName", "T"},
        {"recordType", "Track"},
        {"fields", {{"coursePoints", {{"type", "asset"}, {"value", {{"checksum", unknown}}}}}}}};
    EXPECT_EQ(a.save(json::array({withAsset})).body["errors"][0]["code"], "assetFileNotFound");
    // 140000 bytes is over the 100000-byte limit, so 413.
    EXPECT_EQ(a.upload(bytes + bytes)->status, 413);

    // Unused past the grace time, an asset goes; one a record holds stays.
    const std::string kept = "kept", dropped = "dropped";
    a.upload(kept);
    a.upload(dropped);
    json holder = withAsset;
    holder["fields"]["coursePoints"]["value"]["checksum"] = sha256Hex(kept);
    ASSERT_EQ(a.save(json::array({holder})).status, 200);
    // Two hours pass, beyond the one-hour grace, and the next upload removes every asset that no
    // record holds, the 70000-byte one included.
    server.clock().advance(7200);
    a.upload("a later upload");
    EXPECT_EQ(a.download(sha256Hex(kept))->status, 200);
    EXPECT_EQ(a.download(sha256Hex(dropped))->status, 404);
    EXPECT_EQ(a.download(sha256Hex(bytes))->status, 404);
}

TEST_P(CloudStoreTest, TheQuotaCountsRecordsAndAssetsAndFreesDeletedOnes) {
    // Each user has a 20000-byte quota.
    TestServer server(GetParam(), [](ServerConfig& c) { c.cloudQuotaBytes = 20000; });
    VELMORA_SERVER_OR_SKIP(server);
    Device a{server, server.signUp("a@example.org").token};
    Device b{server, server.signUp("b@example.org").token};
    const std::string big(9000, 'x');
    // Two 9000-byte notes use over 18000 bytes, so a third such record gets 507 quotaExceeded, and
    // so does a 3000-byte upload.
    a.put("BIG-1", big);
    a.put("BIG-2", big);
    auto full = a.save(json::array({record("BIG-3", big)}));
    EXPECT_EQ(full.status, 507);
    EXPECT_EQ(full.body["code"], "quotaExceeded");
    EXPECT_EQ(a.upload(std::string(3000, 'y'))->status, 507);
    // Another user's store is apart.
    EXPECT_EQ(b.save(json::array({record("BIG-1", big)})).status, 200);
    // Deleting frees the space; shrinking a record too.
    ASSERT_EQ(a.save(json::array(), json::array({{{"recordName", "BIG-1"}}})).status, 200);
    // BIG-3 fits in the space that BIG-1 freed, which leaves the 3000-byte upload still over the
    // quota.
    EXPECT_EQ(a.save(json::array({record("BIG-3", big)})).status, 200);
    EXPECT_EQ(a.upload(std::string(3000, 'y'))->status, 507);
}

TEST_P(CloudStoreTest, ASubscriptionTellsTheUsersStreamsOfEachChange) {
    TestServer server(GetParam());
    VELMORA_SERVER_OR_SKIP(server);
    const auto ua = server.signUp("a@example.org"), ub = server.signUp("b@example.org");
    Device a{server, ua.token}, b{server, ub.token};
    // Both streams are open before any change is made.
    EventReader aEvents(server.port(), ua.token), bEvents(server.port(), ub.token);
    // This save comes before the subscription, so it sends no event, as the received list shows
    // later.
    a.put("BEFORE", "no subscription yet");
    ASSERT_EQ(a.call("POST", "/api/cloud/subscriptions", {{"subscriptionID", "databaseSubscription"}}).status,
              200);
    EXPECT_EQ(a.call("GET", "/api/cloud/subscriptions").body["subscriptions"],
              json::array({{{"subscriptionID", "databaseSubscription"}}}));
    // One event for the AFTER save, then one each for deleting and recreating zone1, three in all.
    a.put("AFTER", "told");
    EXPECT_EQ(aEvents.waitFor("databaseSubscription")["userID"], ua.id);
    ASSERT_EQ(a.call("DELETE", "/api/cloud/zones", {{"zoneName", "zone1"}}).status, 200);
    ASSERT_EQ(a.call("POST", "/api/cloud/zones", {{"zoneName", "zone1"}}).status, 200);
    EXPECT_EQ(aEvents.waitForCount(3).size(), 3u);
    // Values are told whether subscribed or not, as their own event.
    ASSERT_EQ(b.call("PUT", "/api/cloud/values", {{"values", {{"units", 1}}}}).status, 200);
    EXPECT_EQ(bEvents.waitFor("cloudKeyValueChanged")["userID"], ub.id);
    // B never subscribed, so its only event is the key-value one.
    EXPECT_EQ(bEvents.received(), std::vector<std::string>{"cloudKeyValueChanged"});
    EXPECT_EQ(aEvents.received(), (std::vector<std::string>{"databaseSubscription", "databaseSubscription",
                                                            "databaseSubscription"}));
    ASSERT_EQ(
        a.call("DELETE", "/api/cloud/subscriptions", {{"subscriptionID", "databaseSubscription"}}).status,
        200);
    // After the subscription is deleted this save sends nothing, so the key-value event that
    // follows is the only new one.
    a.put("LATER", "not told");
    // Events come in order: had the change above been told, it would come before this one.
    ASSERT_EQ(a.call("PUT", "/api/cloud/values", {{"values", {{"units", 2}}}}).status, 200);
    aEvents.waitFor("cloudKeyValueChanged");
    EXPECT_EQ(aEvents.received(), (std::vector<std::string>{"databaseSubscription", "databaseSubscription",
                                                            "databaseSubscription", "cloudKeyValueChanged"}));
}

TEST_P(CloudStoreTest, KeyValuesComeBackChangedSinceAToken) {
    TestServer server(GetParam());
    VELMORA_SERVER_OR_SKIP(server);
    Device a{server, server.signUp("a@example.org").token};
    // Values may be numbers, strings or arrays.
    ASSERT_EQ(a.call("PUT", "/api/cloud/values",
                     {{"values", {{"units", 1}, {"mapType", "hybrid"}, {"customMapArray", {"a", "b"}}}}})
                  .status,
              200);
    auto all = a.call("GET", "/api/cloud/values");
    EXPECT_EQ(all.body["values"],
              (json{{"units", 1}, {"mapType", "hybrid"}, {"customMapArray", {"a", "b"}}}));
    // The token marks the state after the first PUT; the changes since it hold units with its new
    // value and list mapType as removed.
    const std::string token = all.body["changeToken"];
    ASSERT_EQ(
        a.call("PUT", "/api/cloud/values", {{"values", {{"units", 2}}}, {"removed", {"mapType"}}}).status,
        200);
    auto changed = a.call("GET", "/api/cloud/values?changeToken=" + token);
    EXPECT_EQ(changed.body["values"], (json{{"units", 2}}));
    EXPECT_EQ(changed.body["removed"], json::array({"mapType"}));
    // Read afresh, a removed key is simply absent.
    auto afresh = a.call("GET", "/api/cloud/values");
    EXPECT_EQ(afresh.body["values"], (json{{"units", 2}, {"customMapArray", {"a", "b"}}}));
    EXPECT_TRUE(afresh.body["removed"].empty());
    EXPECT_EQ(a.call("GET", "/api/cloud/values?changeToken=bad").body["code"], "changeTokenExpired");

    json tooMany = json::object();
    // 1025 keys in one PUT get limitExceeded.
    for (int i = 0; i < 1025; ++i)
        tooMany["k" + std::to_string(i)] = i;
    EXPECT_EQ(a.call("PUT", "/api/cloud/values", {{"values", tooMany}}).body["code"], "limitExceeded");
    json tooLarge = json::object();
    // 20 values of 60000 bytes, about 1.2 MB in all, get quotaExceeded.
    for (int i = 0; i < 20; ++i)
        tooLarge["k" + std::to_string(i)] = std::string(60000, 'v');
    EXPECT_EQ(a.call("PUT", "/api/cloud/values", {{"values", tooLarge}}).body["code"], "quotaExceeded");
    // A 65-character key, a key holding a NUL and an empty key are each refused with 400, and
    // removing the NUL key is refused as well.
    for (const std::string& key : {std::string(65, 'k'), std::string("nul\0key", 7), std::string()})
        EXPECT_EQ(a.call("PUT", "/api/cloud/values", {{"values", {{key, 1}}}}).status, 400);
    EXPECT_EQ(a.call("PUT", "/api/cloud/values", {{"removed", {std::string("nul\0key", 7)}}}).status, 400);
}

// What B can try on A's store with B's own token: A's record names, tags, tokens, checksums,
// subscription and zone. Nothing of A's is read or changed.
TEST_P(CloudStoreTest, NoEndpointReachesAnotherUsersStore) {
    TestServer server(GetParam());
    VELMORA_SERVER_OR_SKIP(server);
    Device a{server, server.signUp("a@example.org").token};
    Device b{server, server.signUp("b@example.org").token};
    const std::string secret = "A's secret bytes";
    a.upload(secret);
    const std::string sum = sha256Hex(secret);
    // A-1 holds A's asset, so B saving the same record fails on that asset.
    json withAsset = record("A-1", "private notes");
    withAsset["fields"]["points"] = {{"type", "asset"}, {"value", {{"checksum", sum}}}};
    const auto saved = a.save(json::array({withAsset, record("A-2", "more")}));
    const std::string tag = saved.body["saved"][0]["changeTag"];
    const std::string zoneToken = a.pull().body["changeToken"];
    ASSERT_EQ(a.call("POST", "/api/cloud/subscriptions", {{"subscriptionID", "databaseSubscription"}}).status,
              200);
    ASSERT_EQ(a.call("PUT", "/api/cloud/values", {{"values", {{"units", 1}}}}).status, 200);
    const std::string valuesToken = a.call("GET", "/api/cloud/values").body["changeToken"];

    // B's lookups, pulls and saves find none of A's records, A's zone token has expired for B, and
    // A's names are unknown items to B.
    EXPECT_EQ(b.lookup({"A-1", "A-2"})["notFound"], json::array({"A-1", "A-2"}));
    EXPECT_TRUE(b.pull().body["records"].empty());
    EXPECT_EQ(b.pull(zoneToken).body["code"], "changeTokenExpired");
    EXPECT_EQ(b.save(json::array({record("A-1", "overwrite", tag)})).body["errors"][0]["code"],
              "unknownItem");
    EXPECT_EQ(b.save(json::array(), json::array({{{"recordName", "A-2"}, {"changeTag", tag}}}))
                  .body["errors"][0]["code"],
              "unknownItem");
    EXPECT_EQ(b.save(json::array({withAsset})).body["errors"][0]["code"], "assetFileNotFound");
    EXPECT_EQ(b.download(sum)->status, 404);
    EXPECT_EQ(
        b.call("DELETE", "/api/cloud/subscriptions", {{"subscriptionID", "databaseSubscription"}}).status,
        404);
    EXPECT_TRUE(b.call("GET", "/api/cloud/subscriptions").body["subscriptions"].empty());
    EXPECT_TRUE(b.call("GET", "/api/cloud/values").body["values"].empty());
    EXPECT_EQ(b.call("GET", "/api/cloud/values?changeToken=" + valuesToken).body["code"],
              "changeTokenExpired");
    // B's own zone1 goes; A's stays.
    ASSERT_EQ(b.call("DELETE", "/api/cloud/zones", {{"zoneName", "zone1"}}).status, 200);

    // A's records, asset, subscription, values and zone are all intact.
    EXPECT_EQ(notesByName(a.pull().body["records"]),
              (std::map<std::string, std::string>{{"A-1", "private notes"}, {"A-2", "more"}}));
    EXPECT_EQ(a.download(sum)->body, secret);
    EXPECT_EQ(a.call("GET", "/api/cloud/subscriptions").body["subscriptions"].size(), 1u);
    EXPECT_EQ(a.call("GET", "/api/cloud/values").body["values"], (json{{"units", 1}}));
    EXPECT_EQ(a.call("GET", "/api/cloud/zones").body["zones"].size(), 1u);
}

// The account's data names what its store holds; a deleted account leaves nothing of it behind.
TEST_P(CloudStoreTest, TheAccountsDataTellsItsStoreAndDeletingTheAccountDeletesIt) {
    TestServer server(GetParam());
    VELMORA_SERVER_OR_SKIP(server);
    const auto ua = server.signUp("a@example.org"), ub = server.signUp("b@example.org");
    // Both users get one record holding an asset, a subscription and a value, so every cloud table
    // holds rows of both before A is deleted.
    for (const auto& user : {ua, ub}) {
        Device d{server, user.token};
        const std::string bytes = "bytes of " + user.email;
        d.upload(bytes);
        json held = record("R", "notes");
        held["fields"]["points"] = {{"type", "asset"}, {"value", {{"checksum", sha256Hex(bytes)}}}};
        ASSERT_EQ(d.save(json::array({held})).status, 200);
        ASSERT_EQ(
            d.call("POST", "/api/cloud/subscriptions", {{"subscriptionID", "databaseSubscription"}}).status,
            200);
        ASSERT_EQ(d.call("PUT", "/api/cloud/values", {{"values", {{"units", 1}}}}).status, 200);
    }
    // What is stored about the account says what its cloud store holds.
    const auto data = server.call("POST", "/api/users/data", json::object(), ua.token);
    // The export's json string holds a cloud summary with counts and a total of bytes.
    const auto cloud = json::parse(data.body.value("json", "{}"))["cloud"];
    EXPECT_EQ(cloud["zones"], 1);
    EXPECT_EQ(cloud["records"], 1);
    EXPECT_EQ(cloud["assets"], 1);
    EXPECT_EQ(cloud["subscriptions"], 1);
    EXPECT_EQ(cloud["values"], 1);
    EXPECT_GT(cloud["bytes"], 0);

    ASSERT_EQ(server.call("DELETE", "/api/users", nullptr, ua.token).status, 200);
    // Afterwards each cloud table must hold B's rows and no others, which shows A's rows are gone
    // and B's are kept.
    for (const char* table : {"cloud_databases", "cloud_zones", "cloud_records", "cloud_assets",
                              "cloud_asset_refs", "cloud_subscriptions", "cloud_values"}) {
        SCOPED_TRACE(table);
        std::set<std::string> owners;
        ASSERT_TRUE(server.server().database().transaction([&](DatabaseSession& s) {
            // Collects each distinct owner, reading a NULL user_id as an empty string.
            for (const auto& row : s.query(std::string("SELECT DISTINCT user_id FROM ") + table))
                owners.insert(row[0].value_or(""));
        }));
        EXPECT_EQ(owners, std::set<std::string>{ub.id});
    }
}

TEST_P(CloudStoreTest, EveryEndpointRefusesAMissingOrWrongTokenBeforeTheBody) {
    TestServer server(GetParam());
    VELMORA_SERVER_OR_SKIP(server);
    const auto a = server.signUp("a@example.org");
    std::string wrong = a.token;
    // wrong differs from A's token only in its last character.
    wrong.back() = wrong.back() == '0' ? '1' : '0';
    const std::vector<std::pair<std::string, std::string>> endpoints = {
        {"GET", "/api/cloud/zones"},
        {"POST", "/api/cloud/zones"},
        {"DELETE", "/api/cloud/zones"},
        {"POST", "/api/cloud/changes/database"},
        {"POST", "/api/cloud/changes/zone"},
        {"POST", "/api/cloud/records/lookup"},
        {"POST", "/api/cloud/records/modify"},
        {"PUT", "/api/cloud/assets"},
        {"GET", "/api/cloud/assets?checksum=" + sha256Hex("x")},
        {"GET", "/api/cloud/subscriptions"},
        {"POST", "/api/cloud/subscriptions"},
        {"DELETE", "/api/cloud/subscriptions"},
        {"GET", "/api/cloud/values"},
        {"PUT", "/api/cloud/values"},
    };
    for (const auto& [method, path] : endpoints) {
        SCOPED_TRACE(method + " " + path);
        // GET is sent without a body, and every other method with a zone body.
        const json body = method == "GET" ? json(nullptr) : json{{"zoneName", "zone1"}};
        for (const std::string& token : {std::string(), wrong}) {
            const auto reply = server.call(method, path, body, token);
            EXPECT_EQ(reply.status, 401);
            EXPECT_EQ(reply.body["code"], "notAuthenticated");
        }
    }
    // A body without a valid token is refused before it is sent.
    EXPECT_EQ(statusForDeclaredBody(server.port(), "POST /api/cloud/records/modify", wrong, 1u << 20), 401);
    // The declared 1 MiB is never sent, so a 401 shows the token was checked from the head alone.
    EXPECT_EQ(statusForDeclaredBody(server.port(), "PUT /api/cloud/assets", wrong, 1u << 20), 401);
}

TEST_P(CloudStoreTest, MalformedAndOversizedInputsAreRefusedByName) {
    // Cloud bodies may be up to 2 MiB.
    TestServer server(GetParam(), [](ServerConfig& c) { c.cloudMaxBodyBytes = 2u << 20; });
    VELMORA_SERVER_OR_SKIP(server);
    Device a{server, server.signUp("a@example.org").token};
    const auto field = [](const json& type, const json& value) {
        return json{{"recordName", "R"},
                    {"recordType", "Track"},
                    {"fields", {{"f", {{"type", type}, {"value", value}}}}}};
    };
    json manyFields{{"recordName", "R"}, {"recordType", "Track"}, {"fields", json::object()}};
    // 257 fields in one record get limitExceeded.
    for (int i = 0; i < 257; ++i)
        manyFields["fields"]["f" + std::to_string(i)] = stringField("x");
    struct Case {
        const char* name;
        json save;
        const char* code;
    };
    // Each bad record is refused in the errors list under a 409, not by a 400 for the whole
    // request.
    const std::vector<Case> cases = {
        {"no name", {{"recordType", "Track"}}, "invalidArguments"},
        {"name with a space", record("A B", "x"), "invalidArguments"},
        {"name too long", record(std::string(256, 'N'), "x"), "invalidArguments"},
        {"type not an identifier", record("R", "x", "", "Track; DROP"), "invalidArguments"},
        {"unknown field type", field("blob", "x"), "invalidArguments"},
        {"string that is a number", field("string", 5), "invalidArguments"},
        {"int64 that is a fraction", field("int64", 1.5), "invalidArguments"},
        {"int64 beyond its range", field("int64", 18446744073709551615ULL), "invalidArguments"},
        {"bytes that are not base64", field("bytes", "not base64!"), "invalidArguments"},
        {"reference without a name", field("reference", json::object()), "invalidArguments"},
        {"reference that deletes", field("reference", {{"recordName", "X"}, {"action", "deleteSelf"}}),
         "invalidArguments"},
        {"asset with a bad checksum", field("asset", {{"checksum", "../../etc/passwd"}}), "invalidArguments"},
        {"too many fields", manyFields, "limitExceeded"},
        {"record over 1 MiB", record("R", std::string((1u << 20) + 1, 'x')), "limitExceeded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reply = a.save(json::array({c.save}));
        EXPECT_EQ(reply.status, 409);
        EXPECT_EQ(reply.body["errors"][0]["code"], c.code);
    }
    // None of the refused records was stored.
    EXPECT_TRUE(a.pull().body["records"].empty());

    httplib::Client client("127.0.0.1", server.port());
    const httplib::Headers auth{{"Authorization", "Bearer " + a.token}};
    // Sends a raw body, so shapes the json helpers cannot build can be tried.
    const auto post = [&](const std::string& body) {
        return client.Post("/api/cloud/records/modify", auth, body, "application/json")->status;
    };
    // A declared 3 MiB is over the 2 MiB body limit for modify and values, and 16 MiB plus one
    // byte is over the asset upload limit; each gets 413 before any body is sent.
    EXPECT_EQ(statusForDeclaredBody(server.port(), "POST /api/cloud/records/modify", a.token, 3u << 20), 413);
    EXPECT_EQ(statusForDeclaredBody(server.port(), "PUT /api/cloud/values", a.token, 3u << 20), 413);
    EXPECT_EQ(statusForDeclaredBody(server.port(), "PUT /api/cloud/assets", a.token, (16u << 20) + 1), 413);
    // 100000 nested brackets, a top-level array, invalid UTF-8 and save given as an object each
    // get 400.
    EXPECT_EQ(post(std::string(100000, '[') + std::string(100000, ']')), 400);
    EXPECT_EQ(post("[1, 2]"), 400);
    EXPECT_EQ(post("{\"save\": \"\xff\xfe\"}"), 400);
    EXPECT_EQ(post(R"({"save": {}})"), 400);
    EXPECT_EQ(a.call("POST", "/api/cloud/zones", {{"zoneName", "../zone"}}).status, 400);
    EXPECT_EQ(a.call("POST", "/api/cloud/subscriptions", {{"subscriptionID", std::string(65, 's')}}).status,
              400);
    EXPECT_EQ(a.download("NOT-A-CHECKSUM")->status, 400);
    // After the 99 zones z0 to z98, one more zone gets limitExceeded.
    for (int i = 0; i < 99; ++i)
        ASSERT_EQ(a.call("POST", "/api/cloud/zones", {{"zoneName", "z" + std::to_string(i)}}).status, 200);
    EXPECT_EQ(a.call("POST", "/api/cloud/zones", {{"zoneName", "one-too-many"}}).body["code"],
              "limitExceeded");
}

TEST_P(CloudStoreTest, OverloadAndStorageFailuresTellTheWaitBeforeARetry) {
    TestServer server(GetParam(), [](ServerConfig& c) {
        // Five cloud requests are allowed per user in 60 s, and storage failures ask for a 7 s
        // wait.
        c.cloudRequestsPerUser = 5;
        c.cloudRequestWindowSeconds = 60;
        c.cloudRetryAfterSeconds = 7;
    });
    VELMORA_SERVER_OR_SKIP(server);
    Device a{server, server.signUp("a@example.org").token};
    Device b{server, server.signUp("b@example.org").token};
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(a.call("GET", "/api/cloud/zones").status, 200);
    // The sixth request is limited, with 60 given both as the Retry-After header and in the body,
    // while B's own count is untouched.
    auto limited = a.call("GET", "/api/cloud/zones");
    EXPECT_EQ(limited.status, 429);
    EXPECT_EQ(limited.body["code"], "requestRateLimited");
    EXPECT_EQ(limited.retryAfter, "60");
    EXPECT_EQ(limited.body["retryAfter"], 60);
    EXPECT_EQ(b.call("GET", "/api/cloud/zones").status, 200); // per user
    // 61 s later the window is past, so the requests below are not limited.
    server.clock().advance(61);

    // The records' table taken away from under the server: a failure with a wait, not a crash,
    // and the store works again once it is back.
    const auto rename = [&](const char* from, const char* to) {
        const std::string sql = std::string("ALTER TABLE ") + from + " RENAME TO " + to;
        // The table is renamed outside the server: through libpqxx on PostgreSQL, or on SQLite by
        // opening the server's file with a 5 s busy timeout.
        if (GetParam() == "postgresql") {
            pqxx::connection connection(server.databaseUrl());
            pqxx::work work(connection);
            work.exec(sql);
            work.commit();
            return;
        }
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((server.folder() / "velmora-server.sqlite").c_str(), &db), SQLITE_OK);
        sqlite3_busy_timeout(db, 5000);
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    };
    rename("cloud_records", "cloud_records_away");
    auto failed = a.save(json::array({record("R", "x")}));
    // The missing table gets 503 serviceUnavailable with Retry-After 7, the configured wait.
    EXPECT_EQ(failed.status, 503);
    EXPECT_EQ(failed.body["code"], "serviceUnavailable");
    EXPECT_EQ(failed.retryAfter, "7");
    rename("cloud_records_away", "cloud_records");
    EXPECT_EQ(a.save(json::array({record("R", "x")})).status, 200);
}

INSTANTIATE_TEST_SUITE_P(Engines, CloudStoreTest, ::testing::Values("sqlite", "postgresql"));

// Reads the number after the first dot of a change token, which the checks compare to show that
// tokens grow.
std::int64_t tokenNumber(const std::string& token) { return std::stoll(token.substr(token.find('.') + 1)); }

// Two instances on one PostgreSQL database, as behind a balancer: saves from one tag race through
// both, pulls alternate between them with tokens that only grow, and a subscription made on one
// is told of the changes made on the other.
TEST(CloudStoreAcrossInstances, ConditionalSavesTokensAndSubscriptionsHold) {
    TestServer first("postgresql");
    VELMORA_SERVER_OR_SKIP(first);
    // second is a further instance on first's database.
    TestServer second(first, {});
    const auto user = first.signUp("a@example.org");
    Device one{first, user.token}, two{second, user.token};
    // The stream is on the second instance while the subscription is made through the first.
    EventReader events(second.port(), user.token);
    ASSERT_EQ(
        one.call("POST", "/api/cloud/subscriptions", {{"subscriptionID", "databaseSubscription"}}).status,
        200);
    std::string tag = two.put("R", "start"), token, winner = "start";
    std::map<std::string, std::string> seen, expected;
    constexpr int kRounds = 15, kDevices = 4;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::atomic<int> ready{0};
        std::vector<HttpReply> replies(kDevices);
        std::vector<std::thread> threads;
        for (int d = 0; d < kDevices; ++d)
            threads.emplace_back([&, d] {
                // Even-numbered devices save through the first instance and odd-numbered ones
                // through the second.
                Device& device = d % 2 == 0 ? one : two;
                ++ready;
                while (ready < kDevices)
                    std::this_thread::yield();
                if (d == round % kDevices) std::this_thread::yield();
                const std::string name = "N-" + std::to_string(round) + "-" + std::to_string(d);
                // Each save is non-atomic and carries a new record besides R, so a loser still
                // saves its new record, as the check of one saved record shows.
                replies[d] = device.save(
                    json::array(
                        {record("R", "round " + std::to_string(round) + " device " + std::to_string(d), tag),
                         record(name, name)}),
                    json::array(), false);
            });
        for (auto& t : threads)
            t.join();
        int winners = 0;
        for (int d = 0; d < kDevices; ++d) {
            const auto& r = replies[d];
            const std::string name = "N-" + std::to_string(round) + "-" + std::to_string(d);
            expected[name] = name; // a new record of each device is saved whatever happens to R
            if (r.status == 200) {
                ++winners;
                winner = r.body["saved"][0]["fields"]["notes"]["value"].get<std::string>();
                tag = r.body["saved"][0]["changeTag"].get<std::string>();
            } else {
                EXPECT_EQ(r.status, 409);
                EXPECT_EQ(r.body["errors"][0]["code"], "serverRecordChanged");
                EXPECT_EQ(r.body["saved"].size(), 1u);
            }
        }
        ASSERT_EQ(winners, 1);
        // Pulls alternate between the instances, and each page's token must hold a greater number
        // than the previous one.
        Device& reader = round % 2 == 0 ? two : one;
        const auto page = reader.pull(token);
        ASSERT_EQ(page.status, 200);
        for (const auto& [name, notes] : notesByName(page.body["records"]))
            seen[name] = notes;
        const std::string next = page.body["changeToken"].get<std::string>();
        if (!token.empty()) {
            EXPECT_GT(tokenNumber(next), tokenNumber(token));
        }
        token = next;
    }
    expected["R"] = winner;
    EXPECT_EQ(seen, expected);
    // One event per request that changed something: the first save, and every save of every round
    // (each saved a new record).
    constexpr std::size_t kChanges = 1 + kRounds * kDevices;
    // 1 + 15 × 4 = 61 events are expected.
    EXPECT_EQ(events.waitForCount(kChanges).size(), kChanges);
}

} // namespace
} // namespace velmora::server::testing
