#pragma once

#include "Platform/Date.hpp"
#include "VelmoraKit/archive/KeyedArchiver.hpp"
#include "VelmoraKit/archive/KeyedUnarchiver.hpp"
#include "VelmoraKit/records/LocationRecord.hpp"
#include "VelmoraKit/records/TrackPointsObject.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// An archivable route: its positions with the distance of each from the start, targets, and the
// flags it was made with.
class RouteObject {
  public:
    static constexpr std::string_view kArchiveClassName = "RouteObject";
    using Bytes = std::vector<std::uint8_t>;

    std::optional<std::string> name;
    std::optional<std::string> type;
    std::optional<double> distance; // metres
    std::optional<std::string> address;
    std::optional<Date> date;
    std::optional<double> targetSpeed; // metres per second
    std::optional<double> targetTime;  // seconds
    std::optional<std::int64_t> targetSpeedType;
    std::optional<Date> syncDate;
    std::optional<double> time; // seconds
    std::optional<std::int64_t> trackPoints;
    std::optional<std::int64_t> wayPoints;
    std::optional<Bytes> mapImage;
    std::optional<bool> useTimeElapsed;
    std::optional<bool> createdFromTrack;
    // In memory only.
    std::optional<bool> addedToiCloud;
    std::optional<std::int64_t> iCloudState;

    // The lists: an empty list is made and kept on first access when none is held.
    std::vector<LocationRecord>& coordinateArray();
    std::vector<double>& distanceArray(); // metres, one per position
    std::vector<TrackPointsObject>& trackpointArray();
    // Whether a list is held (for readers that must not make one).
    bool holdsCoordinateArray() const { return coordinateArray_.has_value(); }
    bool holdsDistanceArray() const { return distanceArray_.has_value(); }
    bool holdsTrackpointArray() const { return trackpointArray_.has_value(); }

    void encodeWithCoder(KeyedArchiver& coder) const;
    // The lists come back as lists, an absent one as an empty one.
    static std::optional<RouteObject> initWithCoder(KeyedUnarchiver& coder);

  private:
    std::optional<std::vector<LocationRecord>> coordinateArray_;
    std::optional<std::vector<double>> distanceArray_;
    std::optional<std::vector<TrackPointsObject>> trackpointArray_;
};

} // namespace velmora
