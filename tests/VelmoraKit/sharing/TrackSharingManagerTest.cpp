/*
 * Tests TrackSharingManager from the stored track to the server and back. A helper opens a real
 * store in a temporary home, and other helpers add tracks and course points in it. One test turns
 * stored tracks into the JSON document, and another maps upload replies to a message or to
 * success. One test runs against a real account server: upload, a refused second upload, fetch by
 * another user, keeping the track locally, and deletion. The last records the requests as they
 * leave: their paths, bearer token and JSON bodies.
 */
#include "VelmoraKit/sharing/TrackSharingManager.hpp"

#include "../server/ServerClientSupport.hpp"
#include "VelmoraServer/ServerTestSupport.hpp"
#include "support/TestSupport.hpp"

#include "VelmoraKit/model/Entities.hpp"
#include "VelmoraKit/model/UniqueID.hpp"
#include "VelmoraKit/store/CoreDataManager.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>

using namespace velmora;
using velmora::testing::ClientUnderTest;
using velmora::testing::waitFor;
using json = nlohmann::json;

namespace {

// Every course point date is an offset in seconds from this time.
constexpr double kStart = 1765656000.0; // 2025-12-13T20:00:00Z

// A store of the test's own in a temporary home, opened as the program opens it.
struct StoreUnderTest {
    // Declared before manager, so it is built first and destroyed after it: the store is released
    // before its temporary home goes away.
    velmora::testing::TempHome home;
    std::shared_ptr<CoreDataManager> manager;
    StoreUnderTest() {
        CoreDataManager::Dependencies d;
        d.home = home.home();
        manager = std::make_shared<CoreDataManager>(std::move(d));
        std::optional<Error> failure;
        manager->setupCoreDataWithCompletion(
            [&](const StoreDescription&, const std::optional<Error>& error) { failure = error; });
        // failure is read right after the call, so the check relies on the completion having run
        // by then; a failed setup becomes a thrown exception and fails the test.
        if (failure) throw std::runtime_error(failure->describe());
    }
    ManagedObjectContext& main() { return *manager->managedObjectContext(); }
};

// Builds the values of one course point dated seconds after kStart; passing nullopt for altitude
// leaves it absent.
CoursePointValues fix(double seconds, double latitude, double longitude, std::optional<double> altitude) {
    CoursePointValues v;
    v.date = Date::fromTimeIntervalSince1970(kStart + seconds);
    v.latitude = latitude;
    v.longitude = longitude;
    v.altitude = altitude;
    return v;
}

// Each track gets a fresh uniqueID and its points are linked to it one by one; nothing is saved,
// so the caller must save the context.
std::shared_ptr<Track> addTrack(ManagedObjectContext& context, const std::vector<CoursePointValues>& points) {
    auto track = context.insertNewObject<Track>();
    track->setUniqueID(makeUniqueID());
    for (const auto& v : points) {
        auto point = context.insertNewObject<CoursePoint>();
        point->setValues(v);
        point->setTrack(track);
    }
    return track;
}

// Round-trips through the text encoder, so the checks see exactly the keys and values the server
// would receive.
json encoded(const data::JsonTrack& track) { return json::parse(data::encodeJson(track)); }

} // namespace

// The document built from a stored track: what is absent stays out (a track without points has no
// position), the position is the earliest point's even when points were stored out of order, dates
// are the server's plain form, named points follow their position.
TEST(TrackSharingJson, BuiltFromAStoredTrack) {
    StoreUnderTest store;
    auto& context = store.main();

    auto bare = addTrack(context, {});
    // The points are stored out of time order (20 s, 0 s, 10 s), so the track's position must come
    // from the earliest point, at 0 s, not from the first one stored.
    auto full = addTrack(context, {fix(20, 46.02, 7.75, std::nullopt), fix(0, 46.0, 7.7, 1620.5),
                                   fix(10, 46.01, 7.72, 1650.0)});
    full->setName("Ridge walk");
    full->setNotes("windy");
    full->setType("Hiking");
    full->setDate(Date::fromTimeIntervalSince1970(kStart));
    full->setDistance(5230.0);
    full->setTime(7200.0);
    full->setColor(Color{1.0, 0.5, 0.0, 0.75});
    // Summit has position 2 and Hut position 1, so the document must list Hut first.
    for (const auto& [name, position] : {std::pair{"Summit", 2}, std::pair{"Hut", 1}}) {
        auto p = context.insertNewObject<TrackPoint>();
        p->setName(std::string(name));
        p->setPosition(position);
        p->setLatitude(46.0 + position * 0.01);
        p->setLongitude(7.7);
        p->setUniqueID(makeUniqueID());
        p->setTrack(full);
    }
    // Points without a date sort as if dated now: after every dated one, never first.
    auto undated = addTrack(context, {fix(5, 10.0, 20.0, 3.0)});
    // Besides its dated point at 5 s, this track gets a point with no date, which must sort after
    // it.
    CoursePointValues noDate;
    noDate.latitude = 11.0;
    noDate.longitude = 21.0;
    auto extra = context.insertNewObject<CoursePoint>();
    extra->setValues(noDate);
    extra->setTrack(undated);
    ASSERT_TRUE(context.save());

    // Keys the document must leave out when the track has no value for them; "id" appears only
    // when a server id is passed.
    const std::vector<std::string> trackKeysNeverInvented = {"name",      "notes",    "type",  "date",
                                                             "distance",  "time",     "color", "latitude",
                                                             "longitude", "altitude", "id"};
    struct Case {
        const char* name;
        std::shared_ptr<Track> track;
        std::optional<std::string> serverID;
        data::FileVisibility visibility;
        json expectedSubset;                 // keys that must hold these values
        std::vector<std::string> absentKeys; // keys that must not be there
        std::size_t coursePoints, trackPoints;
    };
    // The visibilities map to readVisibility 0 for None, 1 for Friends and 2 for Everyone. In the
    // third case the position is the dated point (10, 20, 3), not the undated point at 11, 21.
    const std::vector<Case> cases = {
        {"no points, no fields", bare, std::nullopt, data::FileVisibility::None,
         json{{"readVisibility", 0}, {"uniqueID", *bare->uniqueID()}}, trackKeysNeverInvented, 0, 0},
        {"every field",
         full,
         "0123456789abcdef01234567",
         data::FileVisibility::Friends,
         json{{"id", "0123456789abcdef01234567"},
              {"name", "Ridge walk"},
              {"notes", "windy"},
              {"type", "Hiking"},
              {"date", "2025-12-13T20:00:00+0000"},
              {"distance", 5230.0},
              {"time", 7200.0},
              {"color", {{"red", 1.0}, {"green", 0.5}, {"blue", 0.0}, {"alpha", 0.75}}},
              {"latitude", 46.0},
              {"longitude", 7.7},
              {"altitude", 1620.5},
              {"readVisibility", 1}},
         {},
         3,
         2},
        {"undated point last",
         undated,
         std::nullopt,
         data::FileVisibility::Everyone,
         json{{"latitude", 10.0}, {"longitude", 20.0}, {"altitude", 3.0}, {"readVisibility", 2}},
         {"name", "color", "id"},
         2,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const json j =
            encoded(TrackSharingManager::jsonTrackFromTrack(context, *c.track, c.visibility, c.serverID));
        for (const auto& [key, value] : c.expectedSubset.items())
            EXPECT_EQ(j.value(key, json()), value) << key;
        for (const auto& key : c.absentKeys)
            EXPECT_FALSE(j.contains(key)) << key;
        EXPECT_EQ(j["coursePoints"].size(), c.coursePoints);
        EXPECT_EQ(j["trackPoints"].size(), c.trackPoints);
    }

    // No server id is passed here, so the document holds no "id".
    const json j =
        encoded(TrackSharingManager::jsonTrackFromTrack(context, *full, data::FileVisibility::Friends));
    // Course points in time order, each date in the plain form; an absent altitude stays out.
    ASSERT_EQ(j["coursePoints"].size(), 3u);
    // The point stored first lies 20 s after kStart, yet it appears last, which shows the list is
    // sorted by date.
    EXPECT_EQ(j["coursePoints"][0]["date"], "2025-12-13T20:00:00+0000");
    EXPECT_EQ(j["coursePoints"][2]["date"], "2025-12-13T20:00:20+0000");
    EXPECT_EQ(j["coursePoints"][2]["latitude"], 46.02);
    // That point was stored without an altitude, so its entry has no altitude key.
    EXPECT_FALSE(j["coursePoints"][2].contains("altitude"));
    EXPECT_FALSE(j["coursePoints"][0].contains("speed"));
    // The named points come in position order, not in the order they were inserted.
    EXPECT_EQ(j["trackPoints"][0]["name"], "Hut");
    EXPECT_EQ(j["trackPoints"][1]["name"], "Summit");
    EXPECT_FALSE(j["trackPoints"][0].contains("notes"));
    EXPECT_FALSE(j["trackPoints"][0].contains("color"));
}

// What the caller of an upload sees for each kind of reply.
TEST(TrackSharingJson, UploadRepliesMapToAMessageOrSuccess) {
    auto response = [](std::optional<std::string> status, std::optional<std::string> message) {
        data::JsonResponse r;
        r.status = std::move(status);
        r.message = std::move(message);
        return ServerResult<data::JsonResponse>(r);
    };
    // The ServerError fields in order: an optional kind, the HTTP status, a description and
    // optional words from the server's reply.
    ServerError refused{std::nullopt, 0, "Connection refused", {}};
    ServerError unavailable{URLError::serverError, 503, "the server answered with status 503", {}};
    ServerError tooLong{URLError::clientError, 400, "the server answered with status 400",
                        "A field of the request is too long"};
    struct Case {
        const char* name;
        ServerResult<data::JsonResponse> result;
        std::optional<std::string> message; // absent: success
    };
    // The reply "Received tracks" counts as success whatever the status, while any other message
    // reaches the caller as it stands. A reply with no words gets a fixed text. A transport or
    // server error gives its description, and a client error gives the server's words in place of
    // the status text.
    const std::vector<Case> cases = {
        {"success", response("success", std::nullopt), std::nullopt},
        {"error but received", response("error", "Received tracks"), std::nullopt},
        {"no status but received", response(std::nullopt, "Received tracks"), std::nullopt},
        {"track limit", response("error", "Track limit reached"), "Track limit reached"},
        {"parsing error", response("error", "Track parsing error"), "Track parsing error"},
        {"error without words", response("error", std::nullopt), "the server did not take the tracks"},
        {"transport", ServerResult<data::JsonResponse>(refused), "Connection refused"},
        {"server error", ServerResult<data::JsonResponse>(unavailable),
         "the server answered with status 503"},
        {"client error with words", ServerResult<data::JsonResponse>(tooLong),
         "A field of the request is too long"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TrackSharingManager::uploadOutcome(c.result).message, c.message);
    }
    // The server's ids of the stored tracks come with a success; a malformed list is no failure.
    auto withIds = response("error", "Received tracks");
    // Only string ids are kept: "B-2" maps to the number 7 and is dropped, while the outcome still
    // succeeds.
    withIds.value().json = R"({"ids":{"A-1":"0123456789abcdef01234567","B-2":7}})";
    const auto outcome = TrackSharingManager::uploadOutcome(withIds);
    EXPECT_TRUE(outcome.succeeded());
    EXPECT_EQ(outcome.serverIDs, (std::map<std::string, std::string>{{"A-1", "0123456789abcdef01234567"}}));
    auto malformed = response("success", std::nullopt);
    malformed.value().json = "not json";
    // Text that is not JSON in the reply yields no ids, but the outcome still counts as success.
    EXPECT_TRUE(TrackSharingManager::uploadOutcome(malformed).succeeded());
}

namespace {

struct SharingUser {
    StoreUnderTest store;
    ClientUnderTest client;
    TrackSharingManager sharing;
    // Each user has its own store and client; the sharing manager works through that client's
    // manager and reads tracks from that store.
    explicit SharingUser(const std::string& base) : client(base), sharing(*client.manager, store.manager) {}
    void signUp(const std::string& email) {
        const auto reply = waitFor<data::JsonResponse>(
            [&](auto done) { client.manager->createAccount(email, "User", "correct horse battery", done); });
        // Any transport failure or status other than "success" aborts the test, since the later
        // steps need a signed-up account.
        if (!reply.ok() || reply.value().status != "success") throw std::runtime_error("sign-up failed");
    }
    TrackSharingManager::UploadOutcome upload(const std::vector<TrackSharingManager::TrackToShare>& tracks) {
        // Blocks until uploadTracks calls its completion; the promise can be set only once, so a
        // second call of the completion would throw.
        std::promise<TrackSharingManager::UploadOutcome> promise;
        auto answer = promise.get_future();
        sharing.uploadTracks(tracks, [&promise](const auto& outcome) { promise.set_value(outcome); });
        return answer.get();
    }
};

std::vector<std::tuple<double, double, double, double>> pointsOf(ManagedObjectContext& context,
                                                                 const Track& track) {
    std::vector<std::tuple<double, double, double, double>> points;
    (void)context.forEachCoursePoint(track, [&](const CoursePointValues& v) {
        // Each point becomes (date, latitude, longitude, altitude), with -1 standing in for an
        // absent altitude. Date, latitude and longitude are dereferenced unchecked, so every point
        // must have all three.
        points.emplace_back(v.date->timeIntervalSince1970(), *v.latitude, *v.longitude,
                            v.altitude.value_or(-1));
        // Returning true keeps the iteration going through all the points.
        return true;
    });
    return points;
}

} // namespace

// Against the real account server: a stored track read in a background context goes up, comes
// back with its points and becomes a local track of the same points; the server's track limit
// reaches the caller in its own words.
TEST(TrackSharingServer, UploadDownloadAndKeep) {
    // The server is set to a limit of one track per account, so the second upload below must be
    // refused.
    server::testing::TestServer server("sqlite", [](server::ServerConfig& config) { config.trackLimit = 1; });
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
    SharingUser ada(base), bob(base);
    ada.signUp("ada@example.org");

    auto& context = ada.store.main();
    std::vector<CoursePointValues> points;
    // Fifty points, 5 s apart, each with a different position and an altitude.
    for (int i = 0; i < 50; ++i)
        points.push_back(fix(i * 5.0, 45.0 + i * 1e-4, 6.0 - i * 2e-4, 300.0 + i));
    auto track = addTrack(context, points);
    track->setName("Lake loop");
    track->setColor(Color{0.2, 0.4, 0.6, 1.0});
    auto named = context.insertNewObject<TrackPoint>();
    named->setName("Bench");
    named->setLatitude(45.001);
    named->setLongitude(5.999);
    named->setPosition(1);
    named->setTrack(track);
    auto second = addTrack(context, {fix(0, 1.0, 1.0, std::nullopt)});
    ASSERT_TRUE(context.save());

    const auto first = ada.upload({{track->objectID(), data::FileVisibility::Everyone, std::nullopt}});
    ASSERT_TRUE(first.succeeded()) << *first.message;
    // The server's id for the upload is keyed by the track's uniqueID.
    ASSERT_EQ(first.serverIDs.count(*track->uniqueID()), 1u);
    const std::string id = first.serverIDs.at(*track->uniqueID());
    const auto limited = ada.upload({{second->objectID(), data::FileVisibility::Everyone, std::nullopt}});
    // The second track goes over the limit of one, and the server's own words reach the caller.
    EXPECT_EQ(limited.message, std::optional<std::string>("Track limit reached"));

    // A track everyone may see reaches a user who is nobody's friend.
    bob.signUp("bob@example.org");
    // The second user is nobody's friend, so this fetch succeeds only because the track is visible
    // to everyone.
    const auto fetched = waitFor<data::JsonTrackResponse>([&](auto done) { bob.sharing.getTrack(id, done); });
    ASSERT_TRUE(fetched.ok()) << fetched.error().describe();
    // Records each object handed to the cloud uploader, together with its subentities flag,
    // instead of uploading it.
    struct QueuedUploads : CloudUploader {
        std::vector<std::pair<std::shared_ptr<ManagedObject>, bool>> queued;
        void updateObjects(const std::shared_ptr<ManagedObjectContext>&,
                           const std::vector<std::shared_ptr<ManagedObject>>& objects, bool subentities, bool,
                           bool) override {
            for (const auto& o : objects)
                queued.emplace_back(o, subentities);
        }
    } cloud;
    auto kept = TrackSharingManager::keepSharedTrack(bob.store.manager->managedObjectContext(),
                                                     fetched.value(), cloud);
    ASSERT_TRUE(kept);
    // The new track goes to the cloud with its points, once.
    ASSERT_EQ(cloud.queued.size(), 1u);
    // Only the new track itself is queued, with subentities true, so its points go to the cloud
    // with it.
    EXPECT_EQ(cloud.queued[0].first, kept);
    EXPECT_TRUE(cloud.queued[0].second);
    // The kept copy gets a uniqueID of its own, separate from the original's.
    EXPECT_NE(kept->uniqueID(), track->uniqueID());
    EXPECT_EQ(kept->name(), "Lake loop");
    // The first and last points lie 49 × 5 = 245 s apart; the kept track reports that time,
    // although the stored track never set one.
    EXPECT_EQ(kept->time(), 245.0);
    ASSERT_TRUE(kept->color());
    EXPECT_DOUBLE_EQ(kept->color()->blue, 0.6);
    // The same tuples on both sides mean every date, position and altitude came back unchanged and
    // in the same order.
    EXPECT_EQ(pointsOf(bob.store.main(), *kept), pointsOf(context, *track));
    ASSERT_EQ(kept->trackPoints().size(), 1u);
    EXPECT_EQ(kept->trackPoints()[0]->name(), "Bench");

    // Deleting by uniqueID removes the published copy; the local track stays.
    const auto deleted = waitFor<data::JsonResponse>(
        [&](auto done) { ada.sharing.deleteTracks({*track->uniqueID()}, {}, done); });
    // Deletion here passes only the uniqueID and an empty list of server ids.
    ASSERT_TRUE(deleted.ok());
    const auto gone = waitFor<data::JsonTrackResponse>([&](auto done) { bob.sharing.getTrack(id, done); });
    // After the deletion the same server id can no longer be fetched.
    EXPECT_FALSE(gone.ok());
    // Deleting the published copy leaves the local track with all 50 points.
    EXPECT_EQ(pointsOf(context, *track).size(), 50u);
}

// The requests as they leave: the tracks document and the deletion list travel as JSON text in
// their body fields, updates go to their own path, and a track that is no longer stored sends
// nothing.
TEST(TrackSharingRequests, DocumentsTravelAsTextInTheirFields) {
    velmora::testing::RecordingServer server;
    SharingUser ada(server.baseUrl());
    // Every request below must carry this token as a bearer authorization.
    ada.client.storeToken("token-1");
    auto& context = ada.store.main();
    auto track = addTrack(context, {fix(0, 46.0, 7.7, 1000.0), fix(5, 46.001, 7.701, 1001.0)});
    track->setName("Pass");
    ASSERT_TRUE(context.save());

    // Status "error" with "Received tracks" counts as a successful upload, and no other reply is
    // set before the update that follows.
    server.answer(200, R"({"status":"error","message":"Received tracks"})");
    EXPECT_TRUE(ada.upload({{track->objectID(), data::FileVisibility::Friends, std::nullopt}}).succeeded());
    std::promise<TrackSharingManager::UploadOutcome> updated;
    ada.sharing.updateTracks(
        {{track->objectID(), data::FileVisibility::Everyone, "0123456789abcdef01234567"}},
        [&](const auto& outcome) { updated.set_value(outcome); });
    EXPECT_TRUE(updated.get_future().get().succeeded());
    server.answer(200, R"({"status":"success"})");
    ASSERT_TRUE(waitFor<data::JsonResponse>([&](auto done) {
                    ada.sharing.deleteTracks({*track->uniqueID()}, {"0123456789abcdef01234567"}, done);
                }).ok());

    const auto seen = server.seen();
    // Three requests in order: upload, update, deletion.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].method + " " + seen[0].path, "PUT /api/tracks");
    EXPECT_EQ(seen[1].method + " " + seen[1].path, "PUT /api/tracks/update");
    EXPECT_EQ(seen[2].method + " " + seen[2].path, "DELETE /api/tracks");
    for (const auto& request : seen)
        EXPECT_EQ(request.authorization, "Bearer token-1");

    // The upload body has one field, jsonTracks, whose value is a JSON string, so the document is
    // parsed a second time from that text.
    const json upload = json::parse(seen[0].body);
    EXPECT_EQ(upload.size(), 1u) << upload.dump();
    ASSERT_TRUE(upload["jsonTracks"].is_string());
    const json tracks = json::parse(upload["jsonTracks"].get<std::string>());
    ASSERT_EQ(tracks["tracks"].size(), 1u);
    EXPECT_EQ(tracks["tracks"][0]["name"], "Pass");
    // Friends is sent as readVisibility 1, and no "id" is sent because no server id was given.
    EXPECT_EQ(tracks["tracks"][0]["readVisibility"], 1);
    EXPECT_EQ(tracks["tracks"][0]["coursePoints"].size(), 2u);
    EXPECT_FALSE(tracks["tracks"][0].contains("id"));
    const json update = json::parse(json::parse(seen[1].body)["jsonTracks"].get<std::string>());
    EXPECT_EQ(update["tracks"][0]["id"], "0123456789abcdef01234567");
    // The update carries the given server id, and Everyone is sent as 2.
    EXPECT_EQ(update["tracks"][0]["readVisibility"], 2);
    const json removal = json::parse(seen[2].body);
    ASSERT_TRUE(removal["deleteItems"].is_string());
    // The deletion list is also JSON text inside its field, holding both the uniqueIDs and the
    // server ids.
    EXPECT_EQ(json::parse(removal["deleteItems"].get<std::string>()),
              (json{{"uniqueIDs", {*track->uniqueID()}}, {"objectIDs", {"0123456789abcdef01234567"}}}));

    // A track deleted here before its upload: a message, and nothing goes out.
    const ObjectID gone = track->objectID();
    context.deleteObject(track);
    ASSERT_TRUE(context.save());
    // Clears the recorded requests, so the empty check below covers only the upload that follows.
    server.clear();
    const auto outcome = ada.upload({{gone, data::FileVisibility::Friends, std::nullopt}});
    EXPECT_EQ(outcome.message, std::optional<std::string>("the track is no longer stored"));
    // The upload of a deleted track fails with a message before any request is made.
    EXPECT_TRUE(server.seen().empty());
}
