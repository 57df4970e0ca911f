#pragma once

#include "Platform/Clock.hpp"
#include "Platform/RunLoop.hpp"
#include "Velmora/recording/AccuracyTrack.hpp"
#include "Velmora/recording/LocationManager.hpp"
#include "Velmora/recording/VelocityManager.hpp"

#include <memory>
#include <optional>
#include <vector>

namespace velmora {

// The interface orientation's raw values of the platform.
enum class InterfaceOrientation {
    unknown = 0,
    portrait = 1,
    portraitUpsideDown = 2,
    landscapeRight = 3,
    landscapeLeft = 4
};

// Callbacks of the location intake. Every one has an empty default, so an observer implements
// only what it needs.
class LocationControllerObserver {
  public:
    virtual ~LocationControllerObserver() = default;
    virtual void locationControllerDidChangeAuthorization(AuthorizationStatus) {}
    virtual void locationControllerDidUpdateAverageSpeed(double /*metresPerSecond*/) {}
    virtual void locationControllerDidUpdateHeading(const HeadingSample&, double /*calculatedHeading*/) {}
    virtual void locationControllerDidUpdateLowAccuracyLocation(const LocationFix&) {}
    virtual void locationControllerDidUpdateToLocation(const LocationFix& /*location*/,
                                                       const LocationFix& /*from*/) {}
    virtual void locationControllerDidUpdateUnfilteredLocation(const LocationFix&) {}
};

// How the controller's filter treated the fixes so far.
struct LocationFilterCounts {
    long long delivered = 0;   // every fix the source delivered
    long long good = 0;        // became currentLocation
    long long lowAccuracy = 0; // usable horizontal accuracy, but stale or a poor altitude
    long long invalid = 0;     // no usable position: passed on without becoming currentLocation
};

// The single entry point for position, heading and speed data: owns the location source,
// configures it, filters each fix and hands the results to its observers. All calls on the run
// loop's thread; observers are held weakly and dropped once they are gone.
class LocationController final : public LocationManagerDelegate, public VelocityManagerDelegate {
  public:
    static constexpr double kUsableHorizontalAccuracy = 120.0; // metres
    static constexpr double kGoodVerticalAccuracy = 150.0;     // metres
    static constexpr double kFreshSeconds = 30.0;
    static constexpr double kWindowAccuracy = 200.0;    // metres: worse fixes stay out of the window
    static constexpr double kAveragingAccuracy = 100.0; // metres: worse fixes are not averaged

    // `clock` decides how old a fix is; the run loop's clock when not given.
    LocationController(std::shared_ptr<LocationManager> manager, std::shared_ptr<RunLoop> loop,
                       std::shared_ptr<Clock> clock = nullptr);
    ~LocationController() override;
    LocationController(const LocationController&) = delete;
    LocationController& operator=(const LocationController&) = delete;

    // The process-wide controller: the one installed, or one over a source that delivers
    // nothing, made on first use.
    static std::shared_ptr<LocationController> shared();
    static void setShared(std::shared_ptr<LocationController> controller);

    // Registers again under the same identity replace the entry.
    void addObserver(const std::shared_ptr<LocationControllerObserver>& observer);
    void removeObserver(const LocationControllerObserver* observer);
    std::size_t observerCount() const { return observations_.size(); }

    bool beginUpdatingLocationWithRequest(bool request);
    bool beginUpdatingLocationAlways();
    void startUpdatingLocationInBackground();
    void stopUpdatingLocationInBackground();
    void stopUpdatingLocation();
    void pausesLocationUpdatesAutomatically(bool value) {
        manager_->pausesLocationUpdatesAutomatically = value;
    }
    void allowsBackgroundLocationUpdates(bool value) { manager_->allowsBackgroundLocationUpdates = value; }
    void setLocationDesiredAccuracy(double accuracy) { manager_->desiredAccuracy = accuracy; }
    // Reads "gpsActivityType"; values outside 0-4 change nothing.
    void setActivityType();
    void startUpdatingHeading();
    void stopUpdatingHeading();
    void startMonitoringSignificantLocationChanges() {
        manager_->startMonitoringSignificantLocationChanges();
    }
    void startMonitoringForRegion(const CircularRegion& region) {
        manager_->startMonitoringForRegion(region);
    }
    // Whether a new region must be built for `identifier`, after stopping the regions given up:
    // none monitored -> yes; two or more -> all stopped, yes; exactly one -> kept (no) when it is
    // this identifier and no forced update is asked for, otherwise stopped (yes).
    bool stopMonitoringRegionForceUpdate(const std::string& identifier, bool forceUpdate);
    void stopMonitoringRegions();

    // Background and foreground. `keepRunning`: a recording runs or is auto-paused, or a waypoint
    // navigation is active; `navigating`: a waypoint navigation is active.
    void enterBackgroundMode(bool keepRunning, bool navigating);
    void enterForegroundMode();

    double averageHorizontalAccuracy() const { return accuracyTrack_.averageHorizontalAccuracy(); }
    double averageVerticalAccuracy() const { return accuracyTrack_.averageVerticalAccuracy(); }
    const LocationFix& currentLocation() const { return currentLocation_; }
    const LocationFix& oldLocation() const { return oldLocation_; }
    VelocityManager& velocityManager() { return *velocityManager_; }
    const AccuracyTrack& accuracyTrack() const { return accuracyTrack_; }
    LocationManager& locationManager() { return *manager_; }
    AuthorizationStatus authorizationStatus() const { return authorizationStatus_; }
    const LocationFilterCounts& filterCounts() const { return counts_; }

    // Degrees, east positive, -180..180: true minus magnetic heading of the last sample; 0 without one.
    double magneticDeclination() const;
    const std::optional<HeadingSample>& heading() const { return heading_; }
    double currentHeading() const { return currentHeading_; }
    InterfaceOrientation interfaceOrientation = InterfaceOrientation::portrait;
    bool isTablet = false;

    // Coordinate averaging (the averaging screen).
    void setAverageCoordinates(bool on) { averageCoordinates_ = on; }
    bool averageCoordinates() const { return averageCoordinates_; }
    const std::vector<LocationFix>& averageCoordinateArray() const { return averageCoordinateArray_; }
    const std::vector<LocationFix>& averageIncrementalCoordinateArray() const {
        return averageIncrementalCoordinateArray_;
    }
    void clearAverageCoordinates();
    std::optional<GeoCoordinate> averagedCoordinate() const;

    // The heading value after the correction for the interface orientation (degrees).
    static double correctedHeading(double heading, InterfaceOrientation orientation, bool isTablet);

    // LocationManagerDelegate
    void locationManagerDidUpdateLocations(LocationManager&, const std::vector<LocationFix>& fixes) override;
    void locationManagerDidChangeAuthorization(LocationManager&) override;
    void locationManagerDidFailWithError(LocationManager&, const std::string& error) override;
    void locationManagerDidUpdateHeading(LocationManager&, const HeadingSample& sample) override;
    bool locationManagerShouldDisplayHeadingCalibration(LocationManager&) override;
    void locationManagerDidEnterRegion(LocationManager&, const CircularRegion&) override;
    void locationManagerDidDetermineState(LocationManager&, RegionState state,
                                          const CircularRegion&) override;
    // VelocityManagerDelegate
    void velocityManagerDidUpdateSpeed(double averageSpeed) override;

  private:
    void filter(const LocationFix& fix, const LocationFix& previous);
    template <class F> void notify(F&& call);

    struct Observation {
        const LocationControllerObserver* identity;
        std::weak_ptr<LocationControllerObserver> observer;
    };

    std::shared_ptr<LocationManager> manager_;
    std::shared_ptr<RunLoop> loop_;
    std::shared_ptr<Clock> clock_;
    std::vector<Observation> observations_;
    LocationFix currentLocation_;
    LocationFix oldLocation_;
    AuthorizationStatus authorizationStatus_ = AuthorizationStatus::notDetermined;
    bool averageCoordinates_ = false;
    std::vector<LocationFix> averageCoordinateArray_, averageIncrementalCoordinateArray_;
    AccuracyTrack accuracyTrack_;
    std::unique_ptr<VelocityManager> velocityManager_;
    std::optional<HeadingSample> heading_;
    double currentHeading_ = 0.0;
    LocationFilterCounts counts_;
};

} // namespace velmora
