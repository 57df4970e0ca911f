#pragma once

#include "Platform/RunLoop.hpp"
#include "Velmora/geodesy/GeoCoordinate.hpp"
#include "Velmora/recording/LocationFix.hpp"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velmora {

// The platform's raw values, kept so that stored settings and logs read the same.
enum class AuthorizationStatus {
    notDetermined = 0,
    restricted = 1,
    denied = 2,
    authorizedAlways = 3,
    authorizedWhenInUse = 4
};
enum class AccuracyAuthorization { fullAccuracy = 0, reducedAccuracy = 1 };
enum class ActivityType {
    other = 1,
    automotiveNavigation = 2,
    fitness = 3,
    otherNavigation = 4,
    airborne = 5
};
enum class RegionState { unknown = 0, inside = 1, outside = 2 };

// Desired accuracies, metres; the two best settings are the platform's negative markers.
inline constexpr double kLocationAccuracyBestForNavigation = -2.0;
inline constexpr double kLocationAccuracyBest = -1.0;

// One compass sample. A heading accuracy that is not positive marks an invalid sample.
struct HeadingSample {
    double trueHeading = 0.0;      // degrees from true north
    double magneticHeading = 0.0;  // degrees from magnetic north
    double headingAccuracy = -1.0; // degrees
    Date timestamp;
};

struct CircularRegion {
    std::string identifier;
    GeoCoordinate center;
    double radius = 0.0; // metres
};

class LocationManager;

// What a location source reports. Every call comes on the run loop the source was given.
class LocationManagerDelegate {
  public:
    virtual ~LocationManagerDelegate() = default;
    // Fixes in measuring order; a source may deliver several at once.
    virtual void locationManagerDidUpdateLocations(LocationManager&, const std::vector<LocationFix>&) {}
    virtual void locationManagerDidChangeAuthorization(LocationManager&) {}
    virtual void locationManagerDidFailWithError(LocationManager&, const std::string&) {}
    virtual void locationManagerDidUpdateHeading(LocationManager&, const HeadingSample&) {}
    virtual bool locationManagerShouldDisplayHeadingCalibration(LocationManager&) { return false; }
    virtual void locationManagerDidEnterRegion(LocationManager&, const CircularRegion&) {}
    virtual void locationManagerDidDetermineState(LocationManager&, RegionState, const CircularRegion&) {}
};

// The location service of the platform: one interface over every source of fixes (receiver log
// replay, GPX replay, gpsd, a scripted source in tests), so the same controller runs on any.
//
// The base class keeps the configuration the controller sets (accuracy, activity type, pausing,
// background updates), the authorisation, and region monitoring. Authorisation is a setting of the
// source: a request moves "not determined" to the status the source was told to grant, and the
// change is reported on the run loop as the platform does. Regions are watched over the fixes
// the source delivers: the first fix decides the state of each region, a later fix inside a
// region that the previous fix was outside of reports an entry.
class LocationManager {
  public:
    explicit LocationManager(std::shared_ptr<RunLoop> loop);
    virtual ~LocationManager();
    LocationManager(const LocationManager&) = delete;
    LocationManager& operator=(const LocationManager&) = delete;

    // Held weakly: the delegate clears itself before it goes.
    void setDelegate(LocationManagerDelegate* delegate) { delegate_ = delegate; }
    LocationManagerDelegate* delegate() const { return delegate_; }
    const std::shared_ptr<RunLoop>& runLoop() const { return loop_; }

    double desiredAccuracy = kLocationAccuracyBest;
    ActivityType activityType = ActivityType::other;
    bool pausesLocationUpdatesAutomatically = true;
    bool allowsBackgroundLocationUpdates = false;

    void startUpdatingLocation();
    void stopUpdatingLocation();
    bool isUpdatingLocation() const { return updatingLocation_; }

    virtual bool headingAvailable() const { return false; }
    void startUpdatingHeading();
    void stopUpdatingHeading();
    bool isUpdatingHeading() const { return updatingHeading_; }

    AuthorizationStatus authorizationStatus() const { return authorization_; }
    AccuracyAuthorization accuracyAuthorization() const { return accuracyAuthorization_; }
    void requestWhenInUseAuthorization();
    void requestAlwaysAuthorization();
    void requestTemporaryFullAccuracyAuthorizationWithPurposeKey(const std::string& purposeKey);
    // The purpose key of the last temporary full-accuracy request, empty when none came.
    const std::string& lastFullAccuracyPurposeKey() const { return purposeKey_; }

    // Settings of the source: what a request grants, and the accuracy authorisation.
    void setGrantedAuthorization(AuthorizationStatus status) { granted_ = status; }
    void setAccuracyAuthorization(AccuracyAuthorization value) { accuracyAuthorization_ = value; }
    // Changes the status now and reports it (a user changing the permission).
    void changeAuthorization(AuthorizationStatus status);

    std::vector<CircularRegion> monitoredRegions() const;
    void startMonitoringForRegion(const CircularRegion& region);
    void stopMonitoringForRegion(const std::string& identifier);
    void startMonitoringSignificantLocationChanges() { significantChanges_ = true; }
    void stopMonitoringSignificantLocationChanges() { significantChanges_ = false; }
    bool isMonitoringSignificantLocationChanges() const { return significantChanges_; }

  protected:
    // Sources start and stop producing fixes here.
    virtual void beginLocationUpdates() = 0;
    virtual void endLocationUpdates() = 0;

    // Hands fixes to the delegate (only while updates run) and checks the monitored regions.
    void deliverLocations(const std::vector<LocationFix>& fixes);
    void deliverHeading(const HeadingSample& sample);
    void deliverError(const std::string& message);

  private:
    void postAuthorizationChange();

    std::shared_ptr<RunLoop> loop_;
    LocationManagerDelegate* delegate_ = nullptr;
    bool updatingLocation_ = false;
    bool updatingHeading_ = false;
    bool significantChanges_ = false;
    AuthorizationStatus authorization_ = AuthorizationStatus::notDetermined;
    AuthorizationStatus granted_ = AuthorizationStatus::authorizedAlways;
    AccuracyAuthorization accuracyAuthorization_ = AccuracyAuthorization::fullAccuracy;
    std::string purposeKey_;
    struct Watched {
        CircularRegion region;
        RegionState state = RegionState::unknown;
    };
    std::map<std::string, Watched> regions_;
    // Lets posted authorisation reports notice that the manager is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace velmora
