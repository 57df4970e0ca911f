/*
 * Writes and reads a LocationRecord as eight keyed values, one per field, under the same key names
 * in both directions.
 */
#include "VelmoraKit/records/LocationRecord.hpp"

namespace velmora {

void LocationRecord::encodeWithCoder(KeyedArchiver& coder) const {
    coder.encodeDouble("latitude", latitude);
    coder.encodeDouble("longitude", longitude);
    coder.encodeDouble("altitude", altitude);
    coder.encodeDouble("horizontalAccuracy", horizontalAccuracy);
    coder.encodeDouble("verticalAccuracy", verticalAccuracy);
    coder.encodeDouble("speed", speed);
    coder.encodeDouble("course", course);
    coder.encodeDate("timestamp", timestamp);
}

// Always returns a record. Latitude, longitude and altitude are taken as decodeDouble gives them.
// Accuracies, speed and course become -1 when their key is absent, so an archive without "speed"
// decodes to speed -1, the invalid value.
std::optional<LocationRecord> LocationRecord::initWithCoder(KeyedUnarchiver& coder) {
    LocationRecord location;
    location.latitude = coder.decodeDouble("latitude");
    location.longitude = coder.decodeDouble("longitude");
    location.altitude = coder.decodeDouble("altitude");
    // A missing accuracy, speed or course is an invalid one, not a perfect one.
    auto invalidUnlessPresent = [&](std::string_view key) {
        return coder.containsValueForKey(key) ? coder.decodeDouble(key) : -1.0;
    };
    location.horizontalAccuracy = invalidUnlessPresent("horizontalAccuracy");
    location.verticalAccuracy = invalidUnlessPresent("verticalAccuracy");
    location.speed = invalidUnlessPresent("speed");
    location.course = invalidUnlessPresent("course");
    location.timestamp = coder.decodeDate("timestamp");
    return location;
}

} // namespace velmora
