#pragma once

#include "Velmora/recording/LocationFix.hpp"

#include <string>
#include <vector>

namespace velmora {

// What reading a receiver log found: the fixes to replay and what was skipped on the way.
struct ReplayLogCounts {
    int lines = 0;       // lines (NMEA) or track points (GPX) read
    int comments = 0;    // blank lines and "#" comments: part of real logs, not faults
    int sentences = 0;   // sentences with a valid checksum
    int ignored = 0;     // valid sentences or points that carry nothing used here
    int garbage = 0;     // lines that are not sentences
    int badChecksum = 0; // sentences whose checksum is malformed or wrong
    int malformed = 0;   // bad characters, bad address, no checksum, too few fields
    int impossible = 0;  // fields holding values that cannot be (minute 61, latitude 95°, month 13)
    int withoutTime = 0; // fixes that carry no date and time, so cannot be replayed
    int fixes = 0;       // fixes produced
    int voidFixes = 0;   // of those, fixes without a valid position (negative accuracy)

    int skipped() const { return garbage + badChecksum + malformed + impossible + withoutTime; }
};

struct ReplayLog {
    std::string name; // the file it came from
    std::vector<LocationFix> fixes;
    ReplayLogCounts counts;
};

} // namespace velmora
