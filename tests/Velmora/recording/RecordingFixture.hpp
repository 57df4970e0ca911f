#pragma once

#include "Platform/SerialQueue.hpp"
#include "Velmora/recording/LocationController.hpp"
#include "Velmora/recording/MapViewController.hpp"
#include "Velmora/recording/RecordingTestSupport.hpp"
#include "Velmora/recording/ScriptedLocationManager.hpp"
#include "VelmoraKit/model/CoursePoint.hpp"
#include "VelmoraKit/model/CurrentTrack.hpp"
#include "VelmoraKit/model/ManagedObjectContext.hpp"
#include "VelmoraKit/model/SpeedAltitudePoint.hpp"
#include "VelmoraKit/model/Track.hpp"
#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/store/CoreDataManager.hpp"
#include "support/LogCapture.hpp"
#include "support/ScopedSettings.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velmora::testing {

// A recording UI that keeps what it was told.
class RecordedUI final : public RecordingUI {
  public:
    void showAlert(const RecordingAlert& alert, std::function<void(std::size_t)> answer) override {
        alerts.push_back(alert);
        answers.push_back(std::move(answer));
    }
    void dismissWarning() override { ++dismissed; }
    void showSaveMenu(SaveMenuMode mode, const std::string& title) override {
        menus.push_back({mode, title});
    }
    void setButtonTitle(const std::string& title) override { button = title; }
    void setShortcutItemTitle(const std::string& title) override { shortcut = title; }
    void setDashboardValue(const std::string& key, const std::string&, const std::string& text) override {
        dashboard[key] = text;
    }
    void sendWatchState(const Value::Dictionary& state) override { watch.push_back(state); }
    void playSound(const std::string& name) override { sounds.push_back(name); }
    void postLocalNotification(const std::string& title, const std::string& body,
                               const std::string& identifier, double delay) override {
        notifications.push_back({title, body, identifier, delay});
    }
    void showTrackOnMap(const std::string& uniqueID) override { shownTracks.push_back(uniqueID); }

    // Answers the last alert with its button `index`.
    void answer(std::size_t index) {
        ASSERT_FALSE(answers.empty());
        auto call = answers.back();
        call(index);
    }
    std::string lastAlertTitle() const { return alerts.empty() ? "" : alerts.back().title; }

    struct Notification {
        std::string title, body, identifier;
        double delay;
    };
    struct Menu {
        SaveMenuMode mode;
        std::string title;
    };
    std::vector<RecordingAlert> alerts;
    std::vector<std::function<void(std::size_t)>> answers;
    std::vector<Menu> menus;
    std::string button, shortcut;
    std::map<std::string, std::string> dashboard;
    std::vector<Value::Dictionary> watch;
    std::vector<std::string> sounds;
    std::vector<Notification> notifications;
    std::vector<std::string> shownTracks;
    int dismissed = 0;
};

// The world a recording runs in, without the recording controller: a real store in a temporary
// home, a scripted location source feeding a location controller, a recording UI and a manual
// clock. Fixes move north from a start position and carry the clock's time. The parts of the
// recording are tested alone on it.
class RecordingWorldFixture : public ::testing::Test {
  protected:
    static constexpr double kStartLatitude = 47.0, kStartLongitude = 8.0;

    void SetUp() override {
        SerialQueue::setDefaultMode(SerialQueue::Mode::Inline);
        UserDefaults::setDouble(0.0, SettingsKey::trackFilterRadius);
        openStore();
        makeLocation();
    }
    void TearDown() override {
        location.reset();
        store.reset();
        SerialQueue::setDefaultMode(SerialQueue::Mode::Thread);
    }

    void openStore() {
        CoreDataManager::Dependencies deps;
        deps.home = home.home();
        deps.mainLoop = RunLoop::main();
        deps.clock = Clock::shared();
        store = std::make_unique<CoreDataManager>(deps);
        std::optional<Error> failure{Error("completion not called")};
        store->setupCoreDataWithCompletion(
            [&](const StoreDescription&, const std::optional<Error>& e) { failure = e; });
        ASSERT_FALSE(failure.has_value()) << failure->describe();
    }
    void makeLocation() {
        source = std::make_shared<ScriptedLocationManager>(RunLoop::main());
        source->setGrantedAuthorization(AuthorizationStatus::authorizedWhenInUse);
        location = std::make_shared<LocationController>(source, RunLoop::main());
        location->beginUpdatingLocationWithRequest(true); // the map screen shows the position
        ui = std::make_shared<RecordedUI>();
    }
    ManagedObjectContext& main() { return *store->managedObjectContext(); }

    // A fix `north` metres north of the start, stamped now.
    LocationFix fixNorth(double north, double speed = 1.5) const {
        return fixAt(kStartLatitude + metresNorth(north), kStartLongitude,
                     Clock::shared()->now().timeIntervalSince1970(), 5.0, 5.0, speed, 400.0);
    }
    void send(const LocationFix& fix) { source->sendLocations({fix}); }
    void sendNorth(double north, double speed = 1.5) { send(fixNorth(north, speed)); }
    // One fix a second for `seconds`, moving `step` metres north each time, from `north`.
    double walk(double north, int seconds, double step = 2.0) {
        for (int i = 0; i < seconds; ++i) {
            time.advance(1.0);
            north += step;
            sendNorth(north);
        }
        return north;
    }
    // Points as the store holds them (a separate connection: only what was saved).
    std::int64_t storedCount(const char* entity) {
        auto context = store->createBackgroundContext();
        std::int64_t n = 0;
        context->performAndWait(
            [&] { n = context->count(FetchRequest(*ManagedObjectModel::shared().entityNamed(entity))); });
        return n;
    }

    ManualTime time{Date::fromTimeIntervalSince1970(1700000000.0)};
    TempHome home;
    ScopedSettings settings;
    ScopedTimeZone zone{TimeZone::fixed(0)};
    LogCapture log;
    std::unique_ptr<CoreDataManager> store;
    std::shared_ptr<ScriptedLocationManager> source;
    std::shared_ptr<LocationController> location;
    std::shared_ptr<RecordedUI> ui;
};

// The recording controller in that world.
class RecordingFixture : public RecordingWorldFixture {
  protected:
    void SetUp() override {
        RecordingWorldFixture::SetUp();
        createController();
    }
    void TearDown() override {
        controller.reset();
        RecordingWorldFixture::TearDown();
    }

    void makeController() {
        makeLocation();
        createController();
    }
    void createController() {
        MapViewController::Dependencies deps;
        deps.loop = RunLoop::main();
        deps.store = store.get();
        deps.location = location;
        deps.ui = ui;
        controller = MapViewController::create(deps);
    }
    // Drops everything held in memory without saving, as a kill would, and starts again on the
    // same store file.
    void relaunch() {
        controller.reset();
        location.reset();
        source.reset();
        store.reset();
        openStore();
        makeController();
    }
    // Switches the velocity manager off, so the test alone sets the smoothed speed.
    void holdSpeed(double metresPerSecond) {
        location->velocityManager().setDelegate(nullptr);
        controller->locationControllerDidUpdateAverageSpeed(metresPerSecond);
    }

    std::shared_ptr<MapViewController> controller;
};

} // namespace velmora::testing
