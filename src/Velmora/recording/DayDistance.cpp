#include "Velmora/recording/DayDistance.hpp"

#include "Platform/StringFormat.hpp"
#include "Platform/Value.hpp"
#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"

namespace velmora {

// Reads the whole dictionary, sets one entry and writes it back. The key rounds the start time to
// whole seconds, so 86400.6 becomes "86401". "units" is copied as UserDefaults::checkIntDefaults
// reads it.
void DayDistance::updateCurrentDayDistance(double distance, Date date) {
    auto shared = UserDefaults::defaults();
    if (!shared) return;
    auto dictionary =
        shared->dictionaryForKey(SettingsKey::currentDayDistanceDict).value_or(Value::Dictionary{});
    dictionary[stringWithFormat("%@", stringWithFormat("%.0f", date.timeIntervalSince1970()))] =
        Value(distance);
    shared->setObject(SettingsKey::currentDayDistanceDict, Value(std::move(dictionary)));
    shared->setInteger(SettingsKey::units, UserDefaults::checkIntDefaults(SettingsKey::units));
}

} // namespace velmora
