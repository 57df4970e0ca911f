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

class CoursePoint;
class Track;

// A copy of one stored CoursePoint without store identity: the unit of the packed point lists
// that the cloud synchronisation carries as one file per track. Every field is optional and an
// absent field is written as no value at all, never as 0, in the keyed archive and in JSON alike.
struct CoursePointData {
    static constexpr std::string_view kArchiveClassName = "VelmoraKit.CoursePointData";

    std::optional<double> speed;              // metres per second
    std::optional<double> distance;           // metres travelled up to this fix
    std::optional<double> horizontalAccuracy; // metres
    std::optional<double> trueHeading;        // degrees
    std::optional<double> longitude;          // degrees
    std::optional<double> magneticHeading;    // degrees
    std::optional<double> latitude;           // degrees
    std::optional<double> verticalAccuracy;   // metres
    std::optional<Date> date;
    std::optional<double> course;          // degrees from true north
    std::optional<double> headingAccuracy; // degrees
    std::optional<double> averageSpeed;    // metres per second
    std::optional<double> altitude;        // metres
    std::optional<double> timeElapsed;     // seconds
    std::optional<double> glideRatio;
    std::optional<double> heartRate; // beats per minute

    static CoursePointData fromCoursePoint(const CoursePoint& point);
    static CoursePointData fromValues(const CoursePointValues& values);
    // The values for the store (no object identifier).
    CoursePointValues values() const;
    // Writes all sixteen values over `point` (an absent field clears the stored value, so an
    // update never keeps an old one), then files the point under `track`.
    void writeToCoursePoint(CoursePoint& point, const std::shared_ptr<Track>& track) const;

    void encodeWithCoder(KeyedArchiver& coder) const;
    static std::optional<CoursePointData> initWithCoder(KeyedUnarchiver& coder);

    // The keyed-container form: a JSON object with the archive's key names, dates as seconds since
    // the reference date 2001-01-01 UTC, absent fields left out. Reading takes null as absent and
    // fails for a value of the wrong type; unknown keys are ignored.
    nlohmann::json toJSON() const;
    static Result<CoursePointData> fromJSON(const nlohmann::json& json);

    friend bool operator==(const CoursePointData&, const CoursePointData&) = default;
};

} // namespace velmora
