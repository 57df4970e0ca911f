#pragma once

#include "VelmoraKit/settings/UserDefaults.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace velmora::UserSettings {

enum class Units { imperial = 0, metric = 1, nautical = 2 };
enum class CoordinateType { decimal = 0, decimalMinute = 1, decimalMinuteSecond = 2, mgrs = 3, utm = 4 };
enum class CompassHeading { trueHeading = 0, magneticHeading = 1 };
enum class ImageExportSize { original = 0, large = 1, medium = 2, small = 3 };

// A raw value outside 0-2 is no unit system.
inline std::optional<Units> unitsFromRaw(std::int64_t raw) {
    if (raw < 0 || raw > 2) return std::nullopt;
    return static_cast<Units>(raw);
}
// Any value outside 0-4 reads as decimal.
inline CoordinateType coordinateTypeFromRaw(std::int64_t raw) {
    if (raw < 0 || raw > 4) return CoordinateType::decimal;
    return static_cast<CoordinateType>(raw);
}
inline std::optional<CompassHeading> compassHeadingFromRaw(std::int64_t raw) {
    if (raw < 0 || raw > 1) return std::nullopt;
    return static_cast<CompassHeading>(raw);
}
inline std::optional<ImageExportSize> imageExportSizeFromRaw(std::int64_t raw) {
    if (raw < 0 || raw > 3) return std::nullopt;
    return static_cast<ImageExportSize>(raw);
}

// The user's current choices, read from the settings on every call.
inline std::optional<Units> units() {
    return unitsFromRaw(UserDefaults::checkIntDefaults(SettingsKey::units));
}
inline CoordinateType coordinateUnits() {
    return coordinateTypeFromRaw(UserDefaults::checkIntDefaults(SettingsKey::coordinateUnits));
}
inline std::optional<CompassHeading> compassHeading() {
    return compassHeadingFromRaw(UserDefaults::checkIntDefaults(SettingsKey::compassHeading));
}

// Why `value` cannot be used for `key`, or nothing when it can. Settings that choose from a list
// (units, coordinate format, compass heading) take one of the list's numbers; distances that divide
// or bound a track (the split distance, the filter radius) take a positive or non-negative finite
// number. Keys without such a rule take any value. Used where a person types a setting, so that a
// value the system cannot use is refused instead of making later commands fail.
std::optional<std::string> problemWithValue(std::string_view key, const Value& value);

// The value a list setting has while its key is absent (it reads as 0, the list's first
// choice) with that choice's name; nothing for a key that is not a list setting.
struct ChoiceDefault {
    std::int64_t value;
    std::string name;
};
std::optional<ChoiceDefault> defaultChoice(std::string_view key);
// The name of a list setting's value ("metric" for units 1); nothing for another key or a value
// outside the list.
std::optional<std::string> choiceName(std::string_view key, const Value& value);

} // namespace velmora::UserSettings
