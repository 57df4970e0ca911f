#pragma once

#include "Platform/Date.hpp"
#include "Velmora/recording/LocationFix.hpp"

#include <optional>
#include <string>

namespace velmora {

// The display-side classification of the current fix: accuracy labels in the user's units and a
// state with its message.
struct FixQuality {
    enum class State { noSignal, good, poor, cached };
    State state = State::noSignal;
    std::string message;       // "No Signal", "Cached Signal", or empty
    std::string gpsLabel;      // "GPS: ± 5 m"
    std::string altitudeLabel; // "Alt: ± 8 m" or "Alt: N/A"
    std::string subtitle;      // the two labels joined by a blank

    static const char* stateName(State state);

    // Reads "units" (1: metres, otherwise feet). `now` decides the age of the fix.
    static FixQuality evaluate(const std::optional<LocationFix>& location, Date now);
};

} // namespace velmora
