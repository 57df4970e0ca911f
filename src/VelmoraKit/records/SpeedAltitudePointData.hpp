#pragma once

#include "Platform/Date.hpp"
#include "Platform/Result.hpp"
#include "VelmoraKit/archive/KeyedArchiver.hpp"
#include "VelmoraKit/archive/KeyedUnarchiver.hpp"
#include "VelmoraKit/model/PointValues.hpp"

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <optional>
#include <string_view>

namespace velmora {

class SpeedAltitudePoint;
class Track;

// A copy of one stored SpeedAltitudePoint without store identity, with the same absent-stays-
// absent rules as CoursePointData.
struct SpeedAltitudePointData {
    static constexpr std::string_view kArchiveClassName = "VelmoraKit.SpeedAltitudePointData";

    std::optional<double> speed; // metres per second
    std::optional<Date> date;
    std::optional<double> altitude; // metres

    static SpeedAltitudePointData fromSpeedAltitudePoint(const SpeedAltitudePoint& point);
    static SpeedAltitudePointData fromValues(const SpeedAltitudePointValues& values);
    SpeedAltitudePointValues values() const;
    // Writes date, speed and altitude (absent clears), then files the point under `track`.
    void writeToSpeedAltitudePoint(SpeedAltitudePoint& point, const std::shared_ptr<Track>& track) const;

    void encodeWithCoder(KeyedArchiver& coder) const;
    static std::optional<SpeedAltitudePointData> initWithCoder(KeyedUnarchiver& coder);

    nlohmann::json toJSON() const;
    static Result<SpeedAltitudePointData> fromJSON(const nlohmann::json& json);

    friend bool operator==(const SpeedAltitudePointData&, const SpeedAltitudePointData&) = default;
};

} // namespace velmora
