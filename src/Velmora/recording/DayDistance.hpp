#pragma once

#include "Platform/Clock.hpp"

namespace velmora {

// The distance walked per day, kept for the home-screen widgets: every saved track leaves its
// distance in the settings shared with the widgets, under its start time, together with the
// user's distance unit so that a widget shows it without reading the application's settings.
class DayDistance {
  public:
    // Stores `distance` (metres) under the text of `date` in whole seconds since 1970 in
    // "currentDayDistanceDict" of the shared settings, and copies "units" there. A track saved
    // again with the same start replaces its entry. Without shared settings nothing happens.
    static void updateCurrentDayDistance(double distance, Date date);
};

} // namespace velmora
