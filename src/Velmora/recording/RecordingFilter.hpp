#pragma once

#include "Velmora/recording/LocationFix.hpp"

#include <optional>

namespace velmora {

// The recording controller's stricter filter: whether a fix that the location intake passed on
// is appended to the track being recorded. Reads "trackRecordingDate" (the start of the
// recording) and "trackFilterRadius" (metres; absent reads as 0).
//
// A fix without a valid position (negative horizontal accuracy) is never recorded: the accuracy
// tests look only at upper bounds, and such a fix would put a point wherever the receiver left
// its last guess. A negative vertical accuracy alone does not stop a fix: its position is sound,
// and sources without altitude (an RMC-only receiver) would otherwise record nothing.
class RecordingFilter {
  public:
    static constexpr double kHorizontalAccuracy = 50.0; // metres
    static constexpr double kVerticalAccuracy = 70.0;   // metres
    static constexpr double kAverageMargin = 1.0;       // metres above the window's mean

    enum class Decision {
        recorded,
        beforeRecordingStart, // not after "trackRecordingDate", or no such date
        withinFilterRadius,
        invalidPosition,
        horizontalAccuracy,
        verticalAccuracy,
        notRecording,
    };
    static const char* decisionName(Decision decision);

    // Set when a recording starts: the next fix that passes is recorded whatever its distance.
    bool startTracking = false;
    bool isTrackingUser = false;
    // The last recorded fix.
    std::optional<LocationFix> oldCurrentLocation;

    // Decides for one fix with the accuracy window's averages (metres). A recorded fix clears
    // the first-fix flag and becomes the last recorded fix.
    Decision consider(const LocationFix& fix, double averageHorizontalAccuracy,
                      double averageVerticalAccuracy);
};

} // namespace velmora
