#pragma once

// The input of the day-long benchmarks (the location intake, the recording): a 24-hour log at
// 1 Hz, generated, so that both measure the same fixes.

#include "Velmora/recording/ReplayLog.hpp"

#include <cmath>

namespace velmora::bench {

constexpr int kDayLogFixes = 24 * 3600;

// A day of walking, riding and resting: 1 Hz fixes along a wavy line with rolling altitude and
// changing accuracies. With `voidEvery` above 0, every fix whose index is a multiple of it is
// void (accuracies -1), as a receiver now and then delivers one.
inline ReplayLog makeDayLog(int voidEvery) {
    ReplayLog made;
    made.fixes.reserve(kDayLogFixes);
    double latitude = 47.0, longitude = 8.0;
    for (int i = 0; i < kDayLogFixes; ++i) {
        const double speed = 1.5 + 4.0 * (0.5 + 0.5 * std::sin(i / 900.0)); // m/s
        latitude += speed * std::cos(i / 300.0) / 111320.0;
        longitude += speed * std::sin(i / 300.0) / 75000.0;
        const bool isVoid = voidEvery > 0 && i % voidEvery == 0;
        LocationFix fix;
        fix.coordinate = {latitude, longitude};
        fix.altitude = 500.0 + 120.0 * std::sin(i / 1800.0) + 3.0 * std::sin(i / 7.0);
        fix.horizontalAccuracy = isVoid ? -1.0 : 4.0 + 6.0 * (0.5 + 0.5 * std::sin(i / 60.0));
        fix.verticalAccuracy = isVoid ? -1.0 : 1.5 * fix.horizontalAccuracy;
        fix.speed = speed;
        fix.course = std::fmod(i / 300.0 * 57.29577951308232 + 360.0, 360.0);
        fix.timestamp = Date::fromTimeIntervalSince1970(1700000000.0 + i);
        made.fixes.push_back(fix);
    }
    return made;
}

} // namespace velmora::bench
