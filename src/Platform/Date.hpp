#pragma once

#include <compare>

namespace velmora {

// An absolute instant with sub-second precision, held as seconds since 1970-01-01 00:00:00 UTC.
// A double keeps better than a microsecond for any date of recorded tracks.
class Date {
  public:
    // Seconds between 1970-01-01 and the platform's reference date 2001-01-01 (UTC).
    static constexpr double kReferenceDateOffsetSeconds = 978307200.0;

    constexpr Date() = default;

    static constexpr Date fromTimeIntervalSince1970(double seconds) { return Date(seconds); }
    static constexpr Date fromTimeIntervalSinceReferenceDate(double seconds) {
        return Date(seconds + kReferenceDateOffsetSeconds);
    }

    constexpr double timeIntervalSince1970() const { return seconds_; }
    constexpr double timeIntervalSinceReferenceDate() const { return seconds_ - kReferenceDateOffsetSeconds; }
    // Seconds from `other` to this date (positive when this date is later).
    constexpr double timeIntervalSinceDate(Date other) const { return seconds_ - other.seconds_; }
    constexpr Date dateByAddingTimeInterval(double seconds) const { return Date(seconds_ + seconds); }

    // NOLINTNEXTLINE(modernize-use-nullptr): clang-tidy 14 misreads a defaulted <=> as a 0 literal.
    friend constexpr auto operator<=>(Date, Date) = default;

  private:
    constexpr explicit Date(double seconds) : seconds_(seconds) {}
    double seconds_ = 0.0;
};

} // namespace velmora
