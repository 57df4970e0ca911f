/*
 * Runs CloudDatabaseClient against a local test server over loopback HTTP. Two clients signed in
 * with one account save and pull records, an asset, zone changes, change tokens and stored values.
 * They also resolve a stale-edit conflict with the change tag the server returns. A second test
 * sets the per-user rate limit low and checks the failure codes for being rate limited, a missing
 * zone, an unknown token and an unreachable port.
 */
#include "VelmoraServer/ServerTestSupport.hpp"

#include "VelmoraKit/cloud/CloudDatabaseClient.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace velmora;
using nlohmann::json;

namespace {

// The base URL ends in a slash.
std::string baseUrl(int port) { return "http://127.0.0.1:" + std::to_string(port) + "/"; }

// Builds a Track record with a string notes field; `extra` fields are merged in, and update
// overwrites any key of the same name.
json track(const std::string& name, const std::string& notes, const json& extra = json::object()) {
    json fields{{"notes", {{"type", "string"}, {"value", notes}}}};
    fields.update(extra);
    return {{"recordName", name}, {"recordType", "Track"}, {"fields", fields}};
}

// A loopback port that refuses connections: bound, then closed.
int closedPort() {
    // Binding to port 0 lets the kernel pick a free loopback port; getsockname reads it back, and
    // after close nothing listens there, so connections to it are refused.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(s, reinterpret_cast<sockaddr*>(&address), length);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(s);
    // sin_port is in network byte order, so it is converted before being returned.
    return ntohs(address.sin_port);
}

// Two devices of one user in step through the store: one saves records with a point-set asset,
// the other pulls them, loses a race on a stale copy and takes the server's.
TEST(CloudDatabaseClient, TwoDevicesOfOneUserKeepInStep) {
    server::testing::TestServer server("sqlite");
    VELMORA_SERVER_OR_SKIP(server);
    const auto user = server.signUp("a@example.org");
    CloudDatabaseClient phone(baseUrl(server.port()), user.token), tablet(baseUrl(server.port()), user.token);

    ASSERT_TRUE(phone.saveSubscription("databaseSubscription").ok());
    std::string points;
    // 5000 bytes cycling through 0 to 250, zero included, check that non-text bytes round-trip
    // through upload and download.
    for (int i = 0; i < 5000; ++i)
        points += static_cast<char>(i % 251);
    const auto uploaded = phone.uploadAsset(points);
    ASSERT_TRUE(uploaded.ok()) << uploaded.failure->message;
    const json asset{
        {"coursePoints", {{"type", "asset"}, {"value", {{"checksum", uploaded.body["checksum"]}}}}}};
    const auto saved = phone.modifyRecords(
        "zone1", json::array({track("T-1", "walk", asset), track("T-2", "ride")}), json::array());
    ASSERT_TRUE(saved.ok()) << saved.failure->message;

    const auto databaseChanges = tablet.databaseChanges(std::nullopt);
    ASSERT_TRUE(databaseChanges.ok());
    EXPECT_EQ(databaseChanges.body["changedZones"], json::array({{{"zoneName", "zone1"}}}));
    const auto pulled = tablet.zoneChanges("zone1", std::nullopt);
    ASSERT_TRUE(pulled.ok());
    ASSERT_EQ(pulled.body["records"].size(), 2u);
    // The first pulled record is used as the tablet's copy of T-1, both for its asset and for its
    // change tag.
    const auto copy = pulled.body["records"][0];
    const auto bytes = tablet.downloadAsset(copy["fields"]["coursePoints"]["value"]["checksum"]);
    ASSERT_TRUE(std::holds_alternative<std::string>(bytes));
    EXPECT_EQ(std::get<std::string>(bytes), points);

    // The phone edits T-1 from its copy; the tablet's edit of the same copy then fails with the
    // phone's version, which it saves over with the tag it was given.
    json edit = track("T-1", "phone's notes");
    // The phone's edit carries the tag from its own save reply, so it matches the server's current
    // version.
    edit["changeTag"] = saved.body["saved"][0]["changeTag"];
    ASSERT_TRUE(phone.modifyRecords("zone1", json::array({edit}), json::array()).ok());
    json late = track("T-1", "tablet's notes");
    // The tablet's copy still carries the tag from before the phone's edit, so the server refuses
    // the save.
    late["changeTag"] = copy["changeTag"];
    const auto conflict = tablet.modifyRecords("zone1", json::array({late}), json::array());
    ASSERT_FALSE(conflict.ok());
    EXPECT_EQ(conflict.failure->code, "partialFailure");
    const auto& error = conflict.failure->body["errors"][0];
    EXPECT_EQ(error["code"], "serverRecordChanged");
    EXPECT_EQ(error["serverRecord"]["fields"]["notes"]["value"], "phone's notes");
    // Retrying with the server record's tag makes the tablet's edit the newest version.
    late["changeTag"] = error["serverRecord"]["changeTag"];
    EXPECT_TRUE(tablet.modifyRecords("zone1", json::array({late}), json::array()).ok());

    // Only T-1 changed after the tablet's pull, so asking from that token returns one record.
    const auto since = phone.zoneChanges("zone1", pulled.body["changeToken"].get<std::string>());
    ASSERT_TRUE(since.ok());
    ASSERT_EQ(since.body["records"].size(), 1u);
    EXPECT_EQ(since.body["records"][0]["fields"]["notes"]["value"], "tablet's notes");
    // A token the server cannot recognise gives changeTokenExpired rather than a full resync.
    EXPECT_EQ(phone.zoneChanges("zone1", "not a token").failure->code, "changeTokenExpired");

    ASSERT_TRUE(phone.saveValues({{"units", 1}}).ok());
    EXPECT_EQ(tablet.values(std::nullopt).body["values"], (json{{"units", 1}}));
}

TEST(CloudDatabaseClient, FailuresAreNamedWithTheWaitTheServerAsks) {
    server::testing::TestServer server("sqlite", [](server::ServerConfig& c) {
        // With two requests per 30 s, zones() and lookupRecords use up the allowance, and the
        // third call is refused with a 30 s wait.
        c.cloudRequestsPerUser = 2;
        c.cloudRequestWindowSeconds = 30;
    });
    VELMORA_SERVER_OR_SKIP(server);
    const auto user = server.signUp("a@example.org");
    CloudDatabaseClient client(baseUrl(server.port()), user.token);
    EXPECT_TRUE(client.zones().ok());
    EXPECT_EQ(client.lookupRecords("no-such-zone", {"R"}).failure->code, "zoneNotFound");
    const auto limited = client.zones();
    ASSERT_FALSE(limited.ok());
    EXPECT_EQ(limited.failure->code, "requestRateLimited");
    EXPECT_EQ(limited.failure->retryAfterSeconds, 30);

    // A 64-character token the server never issued gives notAuthenticated.
    EXPECT_EQ(CloudDatabaseClient(baseUrl(server.port()), std::string(64, 'f')).zones().failure->code,
              "notAuthenticated");
    // Nothing listens on the closed port, so the request fails before any reply and is reported as
    // networkFailure.
    EXPECT_EQ(CloudDatabaseClient(baseUrl(closedPort()), user.token).zones().failure->code, "networkFailure");
}

} // namespace
