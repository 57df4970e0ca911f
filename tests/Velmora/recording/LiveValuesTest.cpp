// The dashboard's live values alone, without a recording controller: outside look-ups kept to
// their cadence, the background rule, the route to the end point and the 5-second speed mean.
#include "Velmora/recording/LiveValues.hpp"

#include "Velmora/analysis/ConvertSpeed.hpp"
#include "Velmora/analysis/ConvertTimeDistance.hpp"
#include "Velmora/recording/RecordingFixture.hpp"
#include "Velmora/recording/WaypointAlerts.hpp"
#include "VelmoraKit/model/Waypoint.hpp"

namespace velmora::testing {
namespace {

// Outside services that count the questions and keep the answers for the test to give.
class AskedElevation final : public ElevationService {
  public:
    void getElevationForCoordinate(GeoCoordinate, std::function<void(double)> answer) override {
        answers.push_back(std::move(answer));
    }
    std::vector<std::function<void(double)>> answers;
};
class AskedGeocoder final : public Geocoder {
  public:
    void reverseGeocode(GeoCoordinate, std::function<void(std::optional<Placemark>)> answer) override {
        answers.push_back(std::move(answer));
    }
    std::vector<std::function<void(std::optional<Placemark>)>> answers;
};

class LiveValuesTest : public RecordingWorldFixture {
  protected:
    void SetUp() override {
        RecordingWorldFixture::SetUp();
        UserDefaults::setInt(1, SettingsKey::units);
        WaypointAlerts::Dependencies navigation;
        navigation.clock = Clock::shared();
        navigation.location = location;
        navigation.context = store->managedObjectContext();
        navigation.progress = [this] { return recording; };
        alerts = std::make_unique<WaypointAlerts>(navigation);
        LiveValues::Dependencies deps;
        deps.clock = Clock::shared();
        deps.location = location;
        deps.ui = ui;
        deps.geocoder = geocoder;
        deps.elevation = elevation;
        deps.alerts = alerts.get();
        deps.progress = [this] { return recording; };
        deps.isForeground = [this] { return foreground; };
        live = std::make_unique<LiveValues>(deps);
    }
    void TearDown() override {
        live.reset();
        alerts.reset();
        RecordingWorldFixture::TearDown();
    }
    std::shared_ptr<Waypoint> waypointNorth(double north, double altitude) {
        auto waypoint = main().insertNewObject<Waypoint>();
        waypoint->setLatitude(kStartLatitude + metresNorth(north));
        waypoint->setLongitude(kStartLongitude);
        waypoint->setAltitude(altitude);
        return waypoint;
    }
    std::string metres(double value) const { return ConvertTimeDistance::convertAltitude(value); }

    std::shared_ptr<AskedElevation> elevation = std::make_shared<AskedElevation>();
    std::shared_ptr<AskedGeocoder> geocoder = std::make_shared<AskedGeocoder>();
    RecordingProgress recording;
    bool foreground = true;
    std::unique_ptr<WaypointAlerts> alerts;
    std::unique_ptr<LiveValues> live;
};

TEST_F(LiveValuesTest, GroundElevationIsAskedAtMostEveryTenSecondsAndFiftyMetres) {
    UserDefaults::setBool(true, SettingsKey::altitudeAboveGroundIsActive);
    struct Step {
        double seconds; // since the last step
        double north;   // metres
        std::size_t asked;
    };
    // First fix asks; too soon; moved enough and 10 s on; too near; 51 m further.
    for (const Step step :
         {Step{0, 0, 1}, Step{5, 100, 1}, Step{6, 100, 2}, Step{14, 130, 2}, Step{15, 151, 3}}) {
        SCOPED_TRACE(step.north);
        time.advance(step.seconds);
        sendNorth(step.north);
        live->updateDisplaysWithDistanceChange(-1);
        EXPECT_EQ(elevation->answers.size(), step.asked);
        if (step.north == 0) {
            // Until the service answers there is no value to show.
            EXPECT_EQ(ui->dashboard.count("altitudeAboveGround"), 0u);
            elevation->answers.back()(350.0);
        }
    }
    // The fixes stand at 400 m; the first answer still holds.
    EXPECT_EQ(ui->dashboard["altitudeAboveGround"], metres(50.0));
    elevation->answers.back()(420.0);
    live->updateDisplaysWithDistanceChange(0.0);
    EXPECT_EQ(ui->dashboard["altitudeAboveGround"], metres(-20.0));
}

TEST_F(LiveValuesTest, TheStreetAddressIsLookedUpAtMostEveryTwoMinutes) {
    UserDefaults::setInt(2, SettingsKey::showUserCoordinates);
    sendNorth(0);
    live->updateDisplaysWithDistanceChange(-1);
    ASSERT_EQ(geocoder->answers.size(), 1u);
    geocoder->answers.back()(Placemark{std::string("Bahnhofstrasse 1"), std::nullopt, std::nullopt});
    for (int second = 1; second <= 120; ++second) {
        time.advance(1.0);
        live->updateDisplaysWithDistanceChange(1.0);
    }
    EXPECT_EQ(geocoder->answers.size(), 1u);
    EXPECT_EQ(ui->dashboard["address"], "Bahnhofstrasse 1");
    time.advance(1.0);
    live->updateDisplaysWithDistanceChange(1.0);
    EXPECT_EQ(geocoder->answers.size(), 2u);
}

TEST_F(LiveValuesTest, InTheBackgroundOnlyANavigationKeepsTheDisplaysGoing) {
    recording.distanceTraveled = 1234.0;
    recording.avgSpeed = 2.0;
    sendNorth(0);
    foreground = false;
    live->updateDisplaysWithDistanceChange(-1);
    live->updateSpeedDataDisplays();
    live->updateUserCoordinates(fixNorth(0));
    EXPECT_TRUE(ui->dashboard.empty());
    alerts->setCurrentWaypoints({waypointNorth(500.0, 400.0)});
    live->updateDisplaysWithDistanceChange(-1);
    EXPECT_EQ(ui->dashboard["trackDistance"], ConvertTimeDistance::convertMetersToDistance(1234.0, 0.25, 2));
    EXPECT_EQ(ui->dashboard["waypointDistance"],
              ConvertTimeDistance::convertMetersToDistance(500.0, 0.25, 2));
    // The speed values wait for the foreground, navigation or not.
    live->updateSpeedDataDisplays();
    EXPECT_EQ(ui->dashboard.count("speed"), 0u);
    foreground = true;
    live->updateSpeedDataDisplays();
    EXPECT_EQ(ui->dashboard["speed"], ConvertSpeed::convertMetersPerSecondToSpeed(2.0));
}

TEST_F(LiveValuesTest, TheRouteToTheEndPointAddsEveryLegAndTheGlideAngleLooksAtTheTarget) {
    recording.avgSpeed = 1.0;
    recording.averageSpeed = 2.5;
    sendNorth(0); // at 400 m
    live->updateSpeedDataDisplays();
    EXPECT_EQ(ui->dashboard["averageSpeed"], ConvertSpeed::convertMetersPerSecondToSpeed(2.5));
    EXPECT_EQ(ui->dashboard["glideAngle"], "");
    EXPECT_EQ(ui->dashboard.count("distanceToEndPoint"), 0u);
    alerts->setCurrentWaypoints(
        {waypointNorth(1000.0, 500.0), waypointNorth(2500.0, 400.0), waypointNorth(3000.0, 400.0)});
    alerts->calculateETAWithSpeed(2.0); // not recording: the route at 2 m/s
    live->updateSpeedDataDisplays();
    EXPECT_EQ(ui->dashboard["distanceToEndPoint"],
              ConvertTimeDistance::convertMetersToDistance(3000.0, 0.5, 2));
    EXPECT_EQ(ui->dashboard["etaToEndPoint"], "26 m"); // 1500 s
    EXPECT_EQ(ui->dashboard["glideAngle"], "5.7°");    // 100 m up over 1000 m
    // Standing on the target the angle has no number and shows nothing.
    sendNorth(1000.0);
    alerts->setCurrentWaypoints({waypointNorth(1000.0, 400.0)});
    live->updateSpeedDataDisplays();
    EXPECT_EQ(ui->dashboard["glideAngle"], "");
}

TEST_F(LiveValuesTest, TheTickMeanCoversTheLastTwentyFourSpeeds) {
    // Never exactly 0, so that the ETA can divide by it.
    EXPECT_EQ(live->addToSpeedArray(0.0), 1e-08);
    for (int tick = 1; tick < 24; ++tick)
        live->addToSpeedArray(1.0);
    EXPECT_DOUBLE_EQ(live->addToSpeedArray(1.0), 1.0); // the 0 has dropped out
    EXPECT_EQ(live->speedArray().size(), 24u);
    EXPECT_DOUBLE_EQ(live->addToSpeedArray(25.0), (23.0 + 25.0) / 24.0);
    EXPECT_EQ(live->speedArray().size(), 24u);
}

} // namespace
} // namespace velmora::testing
