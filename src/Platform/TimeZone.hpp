#pragma once

#include "Platform/Date.hpp"

#include <memory>
#include <string>

namespace velmora {

// A calendar date and wall-clock time in some time zone.
struct LocalDateTime {
    int year = 1970;
    int month = 1;     // 1..12
    int day = 1;       // 1..31
    int hour = 0;      // 0..23
    int minute = 0;    // 0..59
    double second = 0; // 0..<60, with the fraction of the instant
    int secondsFromGMT = 0;
};

// The time zone that dates are shown in. Like the Clock it is injectable: code that writes a local
// date asks TimeZone::shared() instead of the machine's zone, so tests choose the zone they run in.
class TimeZone {
  public:
    virtual ~TimeZone() = default;
    // The zone's name ("Europe/Zurich", "UTC+01:00").
    virtual std::string identifier() const = 0;
    // Seconds east of Greenwich at `date`, daylight-saving time included.
    virtual int secondsFromGMTForDate(Date date) const = 0;

    // The calendar fields of `date` in this zone. Dates beyond the years 1..9999 give the fields
    // of a day at that end of the calendar rather than overflowing.
    LocalDateTime localDateTime(Date date) const;

    // The process-wide zone: the machine's zone unless a test or the program installed another.
    static std::shared_ptr<TimeZone> shared();
    static void setShared(std::shared_ptr<TimeZone> zone);
    // The machine's zone (the TZ variable, else the system setting).
    static std::shared_ptr<TimeZone> system();
    // A zone of the time-zone database by name; null when the name is unknown.
    static std::shared_ptr<TimeZone> named(const std::string& identifier);
    // A zone without daylight-saving time, `secondsFromGMT` east of Greenwich.
    static std::shared_ptr<TimeZone> fixed(int secondsFromGMT);
};

} // namespace velmora
