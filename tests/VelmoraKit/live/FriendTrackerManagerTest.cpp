#include "VelmoraKit/live/FriendTrackerManager.hpp"
#include "Platform/DateFormat.hpp"

#include "../server/ServerClientSupport.hpp"
#include "VelmoraServer/ServerTestSupport.hpp"
#include "support/ScopedSettings.hpp"
#include "support/TestSupport.hpp"

#include "VelmoraKit/model/Entities.hpp"
#include "VelmoraKit/model/UniqueID.hpp"
#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/store/CoreDataManager.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>

using namespace velmora;
using velmora::testing::ClientUnderTest;
using velmora::testing::waitFor;
using json = nlohmann::json;

namespace {

constexpr double kStart = 1765656000.0; // 2025-12-13T20:00:00Z

struct StoreUnderTest {
    velmora::testing::TempHome home;
    std::shared_ptr<CoreDataManager> manager;
    StoreUnderTest() {
        CoreDataManager::Dependencies d;
        d.home = home.home();
        manager = std::make_shared<CoreDataManager>(std::move(d));
        std::optional<Error> failure;
        manager->setupCoreDataWithCompletion(
            [&](const StoreDescription&, const std::optional<Error>& error) { failure = error; });
        if (failure) throw std::runtime_error(failure->describe());
    }
    ManagedObjectContext& main() { return *manager->managedObjectContext(); }
};

// Runs the loop (without moving its clock) until `done`, waiting in real time for the server's
// replies; fails after 20 s.
void pumpAt(int line, RunLoop& loop, const std::function<bool()>& done) {
    for (int i = 0; i < 2000; ++i) {
        loop.runUntilIdle();
        if (done()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2)); // the server's replies come in real time
    }
    ADD_FAILURE() << "the loop never got there (line " << line << ")";
}
#define pump(...) pumpAt(__LINE__, __VA_ARGS__)

CoursePointValues position(int i) {
    CoursePointValues v;
    v.date = Date::fromTimeIntervalSince1970(kStart + i);
    v.latitude = 46.0 + i * 1e-4;
    v.longitude = 7.0 - i * 1e-4;
    v.altitude = 500.0 + i;
    v.speed = 1.5;
    v.course = 90.0;
    v.horizontalAccuracy = 5.0;
    return v;
}

// What the recorded positions look like on the other side: date, latitude, longitude, altitude.
using Seen = std::tuple<double, double, double, double>;
Seen seen(const CoursePointValues& v) {
    return {v.date ? v.date->timeIntervalSince1970() : -1, v.latitude.value_or(-999),
            v.longitude.value_or(-999), v.altitude.value_or(-999)};
}

struct Recorder : FriendTrackerManagerDelegate {
    std::vector<Seen> positions;
    std::vector<std::string> messages, kept, deleted;
    void friendTrackerManagerDelegateDidAddPosition(const Friend&, const Track&,
                                                    const CoursePointValues& v) override {
        positions.push_back(seen(v));
    }
    void friendTrackerManagerDelegateSaveTrack(const std::shared_ptr<Track>& track,
                                               const std::shared_ptr<Friend>&) override {
        kept.push_back(track->uniqueID().value_or(""));
    }
    void friendTrackerManagerDelegateDidDeleteTrack(const std::string& id,
                                                    const std::shared_ptr<Friend>&) override {
        deleted.push_back(id);
    }
    void friendTrackerManagerDelegateDidReceiveMessage(const std::string& message,
                                                       const std::shared_ptr<Friend>&) override {
        messages.push_back(message);
    }
};

// One user of Velmora Live: a store, a client of the server and a tracker on a shared manual loop.
struct LiveUser {
    StoreUnderTest store;
    ClientUnderTest client;
    std::shared_ptr<RunLoop> loop;
    std::unique_ptr<FriendTrackerManager> tracker;
    Recorder recorder;
    std::string id, friendCode;

    LiveUser(const std::string& base, std::shared_ptr<RunLoop> runLoop,
             FriendTrackerManager::Options options = {})
        : client(base), loop(std::move(runLoop)) {
        FriendTrackerManager::Dependencies d;
        d.server = client.manager.get();
        d.store = store.manager;
        d.loop = loop;
        d.notifications = client.notifications;
        d.options = options;
        tracker = std::make_unique<FriendTrackerManager>(std::move(d));
        tracker->delegate = &recorder;
    }
    void signUp(const std::string& email, const std::string& name) {
        const auto reply = waitFor<data::JsonResponse>(
            [&](auto done) { client.manager->createAccount(email, name, "correct horse battery", done); });
        if (!reply.ok() || reply.value().status != "success") throw std::runtime_error("sign-up failed");
        id = reply.value().userId.value_or("");
        friendCode = json::parse(reply.value().json.value_or("{}")).value("friendRequestCode", "");
    }
    void befriend(LiveUser& other) {
        ASSERT_TRUE(waitFor<data::JsonResponse>([&](auto done) {
                        client.manager->sendFriendRequest(other.friendCode, done);
                    }).ok());
        ASSERT_TRUE(waitFor<data::JsonResponse>([&](auto done) {
                        other.client.manager->acceptFriendRequest(id, done);
                    }).ok());
    }
    void loadFriends() {
        bool loaded = false;
        tracker->loadFriendData([&](bool ok) { loaded = ok; });
        pump(*loop, [&] { return loaded; });
    }
    std::shared_ptr<Track> friendTrack() {
        auto tracks = store.main().fetch<Track>();
        for (auto& t : tracks)
            if (t->friend_()) return t;
        return nullptr;
    }
    std::vector<Seen> pointsOf(const Track& track) {
        std::vector<Seen> points;
        (void)store.main().forEachCoursePoint(track, [&](const CoursePointValues& v) {
            points.push_back(seen(v));
            return true;
        });
        return points;
    }
    // Every position the server holds for `of`, page after page, as this user reads them.
    std::vector<Seen> serverPositions(const LiveUser& of) {
        std::vector<Seen> all;
        std::optional<std::string> marker;
        for (int page = 0; page < 100; ++page) {
            const auto reply = waitFor<data::LocationsJsonResponse>(
                [&](auto done) { client.manager->getFriendLocations(of.id, marker, std::nullopt, done); });
            if (!reply.ok()) throw std::runtime_error(reply.error().describe());
            for (const auto& l : reply.value().locations) {
                CoursePointValues v;
                v.date = DateFormat::parseISO8601(l.date->date);
                v.latitude = l.latitude;
                v.longitude = l.longitude;
                v.altitude = l.altitude;
                all.push_back(seen(v));
            }
            marker = reply.value().syncMarker;
            if (!reply.value().moreComing.value_or(false)) break;
        }
        return all;
    }
};

struct LiveTest : ::testing::Test {
    ScopedSettings settings;
    std::shared_ptr<ManualClock> clock =
        std::make_shared<ManualClock>(Date::fromTimeIntervalSince1970(kStart));
    std::shared_ptr<RunLoop> loop = std::make_shared<RunLoop>(clock);
    void share(int type, int data = 0) {
        UserDefaults::setBool(true, SettingsKey::sharingLocation);
        UserDefaults::setInt(type, SettingsKey::sharingLocationType);
        UserDefaults::setInt(data, SettingsKey::sharingLocationData);
    }
};

std::vector<Seen> expected(int from, int to) {
    std::vector<Seen> out;
    for (int i = from; i < to; ++i)
        out.push_back(seen(position(i)));
    return out;
}

} // namespace

// The upload text is built by hand in a fixed shape: the server and older clients read exactly it.
TEST(LiveUploadText, ShapeOfTheDocument) {
    data::JsonLocation one;
    one.latitude = 46.5;
    one.longitude = 7.25;
    one.date = "2025-12-13T20:00:00+0000";
    one.index = 0;
    const std::string text = FriendTrackerManager::locationsText({one, one}, "A-1");
    EXPECT_EQ(text.rfind("{\"locations\": [{", 0), 0u) << text;
    EXPECT_NE(text.find("}],\"currentTrackId\": \"A-1\"}"), std::string::npos) << text;
    const json parsed = json::parse(text);
    EXPECT_EQ(parsed["locations"].size(), 2u);
    EXPECT_EQ(parsed["locations"][0]["latitude"], 46.5);
    EXPECT_FALSE(parsed["locations"][0].contains("altitude"));
    // A track id is quoted as JSON text, whatever it holds.
    EXPECT_EQ(json::parse(FriendTrackerManager::locationsText({}, "a\"b"))["currentTrackId"], "a\"b");
}

// The own-position buffer against the real server: 19 positions wait (even 19 s), the twentieth
// sends all twenty at once; a lone position goes 20 s after it was taken; the friend reads them all
// in order.
TEST_F(LiveTest, BufferSendsAtTwentyPositionsOrTwentySeconds) {
    server::testing::TestServer server("sqlite");
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
    LiveUser ada(base, loop), bob(base, loop);
    ada.signUp("ada@example.org", "Ada");
    bob.signUp("bob@example.org", "Bob");
    ada.befriend(bob);
    share(0);

    ada.tracker->startRecordingTrack();
    pump(*loop, [&] { return ada.tracker->idle(); });
    const std::string track = ada.tracker->liveTrackID();
    ASSERT_EQ(track.size(), 36u);
    for (int i = 0; i < 19; ++i)
        ada.tracker->addCoursePoint(position(i), "REC-1");
    loop->advance(19.0);
    pump(*loop, [] { return true; });
    EXPECT_EQ(ada.tracker->bufferedCount(), 19u);
    EXPECT_TRUE(bob.serverPositions(ada).empty());

    ada.tracker->addCoursePoint(position(19), "REC-1");
    pump(*loop, [&] { return ada.tracker->idle(); });
    EXPECT_EQ(ada.tracker->sentPositions(), 20u);
    EXPECT_EQ(bob.serverPositions(ada), expected(0, 20));

    ada.tracker->addCoursePoint(position(20), "REC-1");
    loop->advance(19.5);
    pump(*loop, [] { return true; });
    EXPECT_EQ(ada.tracker->bufferedCount(), 1u);
    loop->advance(0.5);
    pump(*loop, [&] { return ada.tracker->idle(); });
    EXPECT_EQ(bob.serverPositions(ada), expected(0, 21));
    EXPECT_EQ(ada.tracker->liveTrackID(), track);

    // Outside a recording nothing is shared in this mode; a new recording is a new live track.
    ada.tracker->stopRecordingTrack();
    pump(*loop, [&] { return ada.tracker->idle(); });
    ada.tracker->addCoursePoint(position(21), "REC-1");
    EXPECT_EQ(ada.tracker->bufferedCount(), 0u);
    ada.tracker->startRecordingTrack();
    pump(*loop, [&] { return ada.tracker->idle(); });
    EXPECT_NE(ada.tracker->liveTrackID(), track);
    EXPECT_TRUE(bob.serverPositions(ada).empty()) << "a new live track starts afresh";
}

// Sharing all the time: a position more than an hour after the last one begins a new live track,
// one within the hour does not.
TEST_F(LiveTest, NewLiveTrackAfterAnHourOfSilence) {
    server::testing::TestServer server("sqlite");
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
    LiveUser ada(base, loop);
    ada.signUp("ada@example.org", "Ada");
    struct Case {
        const char* name;
        double silence;
        int sharingData;
        bool newTrack;
    };
    const Case cases[] = {
        {"within the hour", 3599.0, 0, false},
        {"an hour exactly", 3600.0, 0, false},
        {"past the hour", 3601.0, 0, true},
        {"past the hour, data 1", 3601.0, 1, true},
        {"past the hour, other data", 3601.0, 2, false},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        share(1, c.sharingData);
        ada.tracker->addLocation(position(i++));
        ASSERT_TRUE(ada.tracker->finishSending(20));
        const std::string before = ada.tracker->liveTrackID();
        ASSERT_FALSE(before.empty());
        loop->advance(c.silence);
        ada.tracker->addLocation(position(i++));
        EXPECT_EQ(ada.tracker->liveTrackID() != before, c.newTrack);
        ASSERT_TRUE(ada.tracker->finishSending(20));
    }
    // The mode of "while recording" ignores plain fixes.
    share(0);
    ada.tracker->addLocation(position(i++));
    EXPECT_EQ(ada.tracker->bufferedCount(), 0u);
}

// The friend side: no poll while the friend on the map is not tracking; a tracking friend's
// positions become one local track named after them, with the live track's id, and later polls
// append to it; the friend's stop downloads the rest first, then keeps or deletes the track as
// "sharingLocationFriendData" says.
TEST_F(LiveTest, FriendPositionsBecomeTheFriendsTrack) {
    server::testing::TestServer server("sqlite");
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
    LiveUser ada(base, loop), bob(base, loop);
    ada.signUp("ada@example.org", "Ada");
    bob.signUp("bob@example.org", "Bob");
    ada.befriend(bob);

    for (const int friendData : {0, 1}) {
        SCOPED_TRACE(friendData);
        UserDefaults::setInt(friendData, SettingsKey::sharingLocationFriendData);
        bob.recorder = Recorder{};
        bob.loadFriends();
        ASSERT_EQ(bob.tracker->friends().size(), 1u);
        auto ada_ = bob.tracker->friends()[0];
        EXPECT_EQ(ada_->name(), "Ada");
        EXPECT_EQ(ada_->userUUID(), ada.id);
        bob.tracker->setFriendOnMap(ada_, true);
        EXPECT_FALSE(bob.tracker->pollRunning()) << "on the map but not tracking";

        share(0);
        ada.tracker->startRecordingTrack();
        pump(*loop, [&] { return ada.tracker->idle(); });
        // The event stream would bring this; the tracker acts on it as on any push message.
        bob.tracker->receiveMessage("startTracking", bob.id, ada.id);
        EXPECT_TRUE(bob.tracker->pollRunning());
        for (int i = 0; i < 20; ++i)
            ada.tracker->addCoursePoint(position(i), "REC");
        pump(*loop, [&] { return ada.tracker->idle(); });
        loop->advance(FriendTrackerManager::kPollSeconds);
        pump(*loop, [&] { return bob.recorder.positions.size() >= 20; });
        auto track = bob.friendTrack();
        ASSERT_TRUE(track);
        EXPECT_EQ(track->name(), "Ada Track");
        EXPECT_EQ(track->uniqueID(), ada.tracker->liveTrackID());
        EXPECT_EQ(ada_->currentTrackID(), ada.tracker->liveTrackID());
        EXPECT_EQ(bob.tracker->requestDictionary().count(ada.id), 1u);

        // Appended to the same track; the last ones arrive only with the stop.
        for (int i = 20; i < 40; ++i)
            ada.tracker->addCoursePoint(position(i), "REC");
        pump(*loop, [&] { return ada.tracker->idle(); });
        loop->advance(FriendTrackerManager::kPollSeconds);
        pump(*loop, [&] { return bob.recorder.positions.size() >= 40; });
        EXPECT_EQ(bob.pointsOf(*track), expected(0, 40));
        for (int i = 40; i < 45; ++i)
            ada.tracker->addCoursePoint(position(i), "REC");
        EXPECT_EQ(ada.tracker->bufferedCount(), 5u);
        ada.tracker->stopRecordingTrack();
        pump(*loop, [&] { return ada.tracker->idle(); });
        bob.tracker->receiveMessage("stopTracking", bob.id, ada.id);
        pump(*loop, [&] { return !bob.recorder.kept.empty() || !bob.recorder.deleted.empty(); });
        EXPECT_EQ(bob.recorder.positions, expected(0, 45));
        EXPECT_FALSE(bob.tracker->pollRunning());
        EXPECT_FALSE(ada_->currentTrackID());
        EXPECT_EQ(bob.recorder.messages, (std::vector<std::string>{"startTracking", "stopTracking"}));
        if (friendData == 0) {
            EXPECT_EQ(bob.recorder.kept, std::vector<std::string>{*track->uniqueID()});
            ASSERT_TRUE(bob.friendTrack());
            EXPECT_EQ(bob.pointsOf(*bob.friendTrack()), expected(0, 45));
            // The next round starts without it.
            bob.store.main().deleteObject(bob.friendTrack());
            ASSERT_TRUE(bob.store.main().save());
        } else {
            EXPECT_EQ(bob.recorder.deleted, std::vector<std::string>{*track->uniqueID()});
            EXPECT_FALSE(bob.friendTrack());
            EXPECT_EQ(bob.store.main().count(FetchRequest(CoursePoint::entity())), 0);
        }
    }
}

// The local friend list follows the server's: friends sorted by name, a friend removed on the
// server removed here, each replacement announced.
TEST_F(LiveTest, FriendListFollowsTheServer) {
    server::testing::TestServer server("sqlite");
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
    LiveUser ada(base, loop), bob(base, loop), cleo(base, loop);
    ada.signUp("ada@example.org", "Ada");
    bob.signUp("bob@example.org", "Bob");
    cleo.signUp("cleo@example.org", "Cleo");
    cleo.befriend(bob);
    ada.befriend(bob);
    int updates = 0;
    auto token = bob.client.notifications->addObserver(FriendNotification::friendUpdate,
                                                       [&](const Notification&) { ++updates; });
    bob.loadFriends();
    std::vector<std::string> names;
    for (const auto& person : bob.tracker->friends())
        names.push_back(person->name().value_or(""));
    EXPECT_EQ(names, (std::vector<std::string>{"Ada", "Cleo"}));
    EXPECT_EQ(updates, 1);

    ASSERT_TRUE(
        waitFor<data::JsonResponse>([&](auto done) { ada.client.manager->removeFriend(bob.id, done); }).ok());
    bob.loadFriends();
    ASSERT_EQ(bob.tracker->friends().size(), 1u);
    EXPECT_EQ(bob.tracker->friends()[0]->userUUID(), cleo.id);
    EXPECT_EQ(bob.store.main().count(FetchRequest(Friend::entity())), 1);
    EXPECT_EQ(updates, 2);
}

// Hostile or foreign reads: a stranger's read of someone's positions is refused; a friend whose
// live track id names one of our own tracks never writes into it.
TEST_F(LiveTest, StrangersAndForeignTrackIds) {
    server::testing::TestServer server("sqlite");
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
    LiveUser ada(base, loop), bob(base, loop), eve(base, loop);
    ada.signUp("ada@example.org", "Ada");
    bob.signUp("bob@example.org", "Bob");
    eve.signUp("eve@example.org", "Eve");
    ada.befriend(bob);

    const auto refused = waitFor<data::LocationsJsonResponse>(
        [&](auto done) { eve.client.manager->getFriendLocations(ada.id, std::nullopt, std::nullopt, done); });
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().status, 403);

    // Bob's own track, whose id Ada learnt somehow.
    auto own = bob.store.main().insertNewObject<Track>();
    own->setUniqueID(makeUniqueID());
    own->setName("Mine");
    ASSERT_TRUE(bob.store.main().save());
    data::JsonLocation l;
    l.latitude = 1.0;
    l.longitude = 2.0;
    l.date = "2025-12-13T20:00:00+0000";
    ASSERT_TRUE(waitFor<data::JsonResponse>([&](auto done) {
                    ada.client.manager->uploadLocations(
                        FriendTrackerManager::locationsText({l}, *own->uniqueID()), done);
                }).ok());
    bob.loadFriends();
    ASSERT_EQ(bob.tracker->friends().size(), 1u);
    bob.tracker->setFriendOnMap(bob.tracker->friends()[0], true);
    bob.tracker->receiveMessage("startTracking", bob.id, ada.id);
    pump(*loop, [&] { return bob.tracker->requestDictionary().count(ada.id) == 1; });
    EXPECT_EQ(bob.pointsOf(*own).size(), 0u);
    EXPECT_FALSE(own->friend_());
}

// A failed upload loses nothing: the server goes away mid-recording and comes back; every
// position reaches it once and in order, the retries waiting out their back-off.
TEST_F(LiveTest, PositionsSurviveTheServerGoingAway) {
    velmora::testing::TempHome data;
    server::ServerConfig config;
    config.dataFolder = data.root() / "server";
    config.allowSignup = true;
    config.passwordCost = {1, 8192};
    config.eventKeepAlive = std::chrono::milliseconds(20);
    auto start = [&config](int port) {
        auto opened = server::AccountServer::open(config);
        if (!opened) throw std::runtime_error(opened.error().describe());
        auto running = std::move(opened.value());
        const auto bound = running->bind("127.0.0.1", port);
        if (!bound) throw std::runtime_error(bound.error().describe());
        running->start();
        return std::make_pair(std::move(running), bound.value());
    };
    auto [running, port] = start(0);
    const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/";
    LiveUser ada(base, loop), bob(base, loop);
    ada.signUp("ada@example.org", "Ada");
    bob.signUp("bob@example.org", "Bob");
    ada.befriend(bob);
    share(0);

    // Rounds at varied moments: the outage begins with a batch in flight or not, with a few or
    // many positions waiting, and ends before or after a retry is due.
    struct Round {
        int before, during, after;
    };
    const Round rounds[] = {{30, 100, 15}, {7, 45, 3}, {20, 1, 60}, {41, 19, 0}};
    int taken = 0;
    auto take = [&](int count) {
        for (int i = 0; i < count; ++i) {
            ada.tracker->addCoursePoint(position(taken++), "REC");
            loop->advance(1.0);
            loop->runUntilIdle();
        }
    };
    for (const auto& r : rounds) {
        SCOPED_TRACE(r.before);
        ada.tracker->startRecordingTrack();
        pump(*loop, [&] { return ada.tracker->idle(); });
        const int first = taken;
        const auto sentBefore = ada.tracker->sentPositions();
        take(r.before);
        running.reset(); // the server is gone, perhaps with an upload on its way
        take(r.during);
        pump(*loop, [&] { return ada.tracker->bufferedCount() == 0 || ada.tracker->failedUploads() > 0; });
        running = start(port).first; // back, same database and address
        take(r.after);
        loop->advance(FriendTrackerManager::Options{}.maxRetrySeconds);
        ada.tracker->stopRecordingTrack();
        ASSERT_TRUE(ada.tracker->finishSending(20));
        EXPECT_EQ(ada.tracker->droppedPositions(), 0u);
        EXPECT_EQ(ada.tracker->sentPositions() - sentBefore, static_cast<std::uint64_t>(taken - first));
        EXPECT_EQ(bob.serverPositions(ada), expected(first, taken));
    }
    EXPECT_GT(ada.tracker->failedUploads(), 0u);
}

// With no server for a long time, the buffer keeps the newest positions up to its cap and counts
// what it dropped.
TEST_F(LiveTest, BufferIsBoundedWhileTheServerIsAway) {
    ClientUnderTest closed("http://127.0.0.1:9/");
    closed.storeToken("token-1");
    StoreUnderTest store;
    FriendTrackerManager::Dependencies d;
    d.server = closed.manager.get();
    d.store = store.manager;
    d.loop = loop;
    d.options.maxBufferedPositions = 50;
    FriendTrackerManager tracker(std::move(d));
    share(0);
    tracker.startRecordingTrack();
    for (int i = 0; i < 80; ++i) {
        tracker.addCoursePoint(position(i), "REC");
        loop->advance(1.0);
        pump(*loop, [] { return true; });
    }
    EXPECT_EQ(tracker.bufferedCount(), 50u);
    EXPECT_EQ(tracker.droppedPositions(), 30u);
    EXPECT_EQ(tracker.sentPositions(), 0u);
}
