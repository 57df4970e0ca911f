#pragma once

#include "Platform/Clock.hpp"
#include "Velmora/recording/LocationController.hpp"
#include "Velmora/recording/RecordingProgress.hpp"
#include "Velmora/recording/RecordingServices.hpp"
#include "Velmora/recording/RecordingUI.hpp"

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmora {

class WaypointAlerts;

// The values shown on the dashboard while the user moves: distance, altitude with its accuracy,
// altitude above ground, street address, speed and pace with their averages, ascent, descent,
// glide ratio and slope, and the distance and time to the end of a waypoint route. It also keeps
// the 5-second mean of the smoothed speed that the ETA uses. Nothing is computed in the
// background unless the user navigates to a waypoint.
class LiveValues {
  public:
    static constexpr std::size_t kSpeedArrayLength = 25;
    static constexpr double kElevationSeconds = 10.0;        // no new ground elevation sooner
    static constexpr double kElevationMetres = 50.0;         // nor nearer to where the last was asked
    static constexpr double kAddressSeconds = 120.0;         // between two street-address look-ups
    static constexpr std::int64_t kExportLocationTicks = 12; // 5-second ticks: one minute

    struct Dependencies {
        std::shared_ptr<Clock> clock;
        std::shared_ptr<LocationController> location; // the current fix and the velocity manager
        std::shared_ptr<RecordingUI> ui;              // a silent one when null
        std::shared_ptr<Geocoder> geocoder;           // do-nothing services when null
        std::shared_ptr<ElevationService> elevation;
        WaypointAlerts* alerts = nullptr;            // the navigation; none when null
        std::function<RecordingProgress()> progress; // no recording when null
        std::function<bool()> isForeground;          // always in the foreground when null
    };

    explicit LiveValues(Dependencies dependencies);

    // After each fix; `distance` (metres) from the previous fix, -1 to refresh everything.
    void updateDisplaysWithDistanceChange(double distance);
    // After each new smoothed speed and on returning to the foreground.
    void updateSpeedDataDisplays();
    // The user position's coordinates, from a fix accurate to better than 100 m in the foreground.
    void updateUserCoordinates(const LocationFix& location);
    // The calories of the recording ("%0.1f Cal"), unless the watch app is mirroring.
    void showCalories(double kilocalories);

    // The 5-second tick's speed: keeps the last 24 smoothed speeds and answers their mean (m/s),
    // never exactly 0 so that the ETA can divide by it.
    double addToSpeedArray(double speed);
    const std::deque<double>& speedArray() const { return speedArray_; }
    // The 5-second tick's count towards exporting the current position every minute while a
    // track exists and "exportLocation" is set.
    void countExportLocationTick(bool hasCurrentTrack);

  private:
    RecordingProgress progress() const { return deps_.progress ? deps_.progress() : RecordingProgress{}; }
    bool isForeground() const { return deps_.isForeground ? deps_.isForeground() : true; }
    bool isNavigating() const;

    Dependencies deps_;
    std::deque<double> speedArray_;
    std::int64_t minuteCount_ = 0;
    std::optional<Date> elevationReceivedDate_;
    std::optional<LocationFix> previousElevationLocation_;
    std::optional<double> groundElevation_;
    std::optional<std::string> address_;
};

} // namespace velmora
