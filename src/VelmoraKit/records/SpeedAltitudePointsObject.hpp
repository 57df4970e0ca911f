#pragma once

#include "VelmoraKit/records/SpeedAltitudePointData.hpp"

#include <optional>
#include <string_view>

namespace velmora {

class SpeedAltitudePoint;

// A speed and altitude sample as a member of the track archive: keys "speed", "date" and
// "altitude" under its own class name, fixed once made.
class SpeedAltitudePointsObject {
  public:
    static constexpr std::string_view kArchiveClassName = "SpeedAltitudePointsObject";

    SpeedAltitudePointsObject() = default;
    explicit SpeedAltitudePointsObject(const SpeedAltitudePointData& fields) : fields_(fields) {}

    static SpeedAltitudePointsObject initWithSpeedAltitudePoint(const SpeedAltitudePoint& point);
    static SpeedAltitudePointsObject initWithValues(const SpeedAltitudePointValues& values);

    const SpeedAltitudePointData& fields() const { return fields_; }
    SpeedAltitudePointValues values() const { return fields_.values(); }

    void encodeWithCoder(KeyedArchiver& coder) const { fields_.encodeWithCoder(coder); }
    static std::optional<SpeedAltitudePointsObject> initWithCoder(KeyedUnarchiver& coder);

    friend bool operator==(const SpeedAltitudePointsObject&, const SpeedAltitudePointsObject&) = default;

  private:
    SpeedAltitudePointData fields_;
};

} // namespace velmora
