/*
 * Implements `TimeZone` with two concrete kinds, a zone of ICU's database and a fixed offset. An
 * instant becomes calendar fields by adding the zone's offset and splitting the wall-clock seconds
 * into a day count and a time of day. The process-wide zone lives in a static slot behind a mutex,
 * filled from the host zone on first use. `setShared(nullptr)` puts a fresh host zone back.
 * `named` rejects ICU's unknown-zone fallback so callers see null.
 */
#include "Platform/TimeZone.hpp"

#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace velmora {

namespace {

// A zone of ICU's time-zone database. ICU's zone objects are not safe to share between threads
// for every call, so each one is used under its own lock.
class DatabaseTimeZone final : public TimeZone {
  public:
    explicit DatabaseTimeZone(std::unique_ptr<icu::TimeZone> zone) : zone_(std::move(zone)) {}

    std::string identifier() const override {
        icu::UnicodeString id;
        zone_->getID(id);
        std::string text;
        id.toUTF8String(text);
        return text;
    }

    int secondsFromGMTForDate(Date date) const override {
        std::lock_guard lock(mutex_);
        std::int32_t raw = 0;
        std::int32_t dst = 0;
        UErrorCode status = U_ZERO_ERROR;
        // ICU takes milliseconds since 1970; `false` marks the time as UTC. It fills the standard
        // offset and the daylight-saving offset in milliseconds.
        zone_->getOffset(date.timeIntervalSince1970() * 1000.0, false, raw, dst, status);
        // On failure the standard offset is used, without daylight-saving time.
        if (U_FAILURE(status)) return zone_->getRawOffset() / 1000;
        return (raw + dst) / 1000;
    }

  private:
    mutable std::mutex mutex_;
    std::unique_ptr<icu::TimeZone> zone_;
};

class FixedTimeZone final : public TimeZone {
  public:
    explicit FixedTimeZone(int secondsFromGMT) : offset_(secondsFromGMT) {}
    std::string identifier() const override {
        // The sign is written separately and whole seconds are dropped: -5400 gives 90 minutes,
        // "UTC-01:30".
        const int minutes = std::abs(offset_) / 60;
        return fmt::format("UTC{}{:02}:{:02}", offset_ < 0 ? '-' : '+', minutes / 60, minutes % 60);
    }
    int secondsFromGMTForDate(Date) const override { return offset_; }

  private:
    int offset_;
};

// Days since 1970-01-01 to a proleptic Gregorian date (the civil-from-days algorithm).
void civilFromDays(std::int64_t z, int& year, int& month, int& day) {
    // Shifts the epoch to 0000-03-01 so the leap day is the last day of its year. Trace for z = 0:
    // z = 719468, era 4, doe 135080, yoe 369, doy 306, mp 10, d 1, m 1, year 369 + 1600 + 1,
    // giving 1970-01-01.
    z += 719468;
    // Floor division for negative day counts, so each 146097-day era of 400 years starts at its
    // true beginning.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0));
    month = static_cast<int>(m);
    day = static_cast<int>(d);
}

std::mutex gSharedMutex;
std::shared_ptr<TimeZone>& sharedSlot() {
    static std::shared_ptr<TimeZone> zone = TimeZone::system();
    return zone;
}

} // namespace

LocalDateTime TimeZone::localDateTime(Date date) const {
    // Dates outside the years 1..9999 (or not a number) are clamped so the day arithmetic
    // cannot overflow.
    constexpr double kFirstSeconds = -62135596800.0; // 0001-01-01T00:00:00Z
    constexpr double kLastSeconds = 253402300799.0;  // 9999-12-31T23:59:59Z
    double seconds = date.timeIntervalSince1970();
    if (std::isnan(seconds)) seconds = 0;
    // Clamping one day inside the bounds lets any offset under a day be added without leaving
    // years 1..9999.
    seconds = std::clamp(seconds, kFirstSeconds + 86400.0, kLastSeconds - 86400.0);
    LocalDateTime local;
    local.secondsFromGMT = secondsFromGMTForDate(Date::fromTimeIntervalSince1970(seconds));
    const double wall = seconds + local.secondsFromGMT;
    // `floor` keeps instants before 1970 right: wall -1 gives days -1 and inDay 86399, which is
    // 1969-12-31 23:59:59.
    const double days = std::floor(wall / 86400.0);
    const double inDay = wall - days * 86400.0;
    civilFromDays(static_cast<std::int64_t>(days), local.year, local.month, local.day);
    const auto whole = static_cast<int>(std::floor(inDay));
    local.hour = whole / 3600;
    local.minute = whole / 60 % 60;
    // The fraction stays in `second`: inDay 3661.25 gives 1:01 and 1.25 seconds.
    local.second = inDay - (local.hour * 3600 + local.minute * 60);
    return local;
}

std::shared_ptr<TimeZone> TimeZone::shared() {
    std::lock_guard lock(gSharedMutex);
    return sharedSlot();
}

void TimeZone::setShared(std::shared_ptr<TimeZone> zone) {
    std::lock_guard lock(gSharedMutex);
    sharedSlot() = zone ? std::move(zone) : system();
}

std::shared_ptr<TimeZone> TimeZone::system() {
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
    // Without a detectable host zone the process falls back to "UTC+00:00".
    if (!zone) return fixed(0);
    return std::make_shared<DatabaseTimeZone>(std::move(zone));
}

std::shared_ptr<TimeZone> TimeZone::named(const std::string& identifier) {
    std::unique_ptr<icu::TimeZone> zone(
        icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(identifier)));
    // ICU answers an unknown name with the "Etc/Unknown" zone (GMT) rather than nothing.
    if (!zone || *zone == icu::TimeZone::getUnknown()) return nullptr;
    return std::make_shared<DatabaseTimeZone>(std::move(zone));
}

std::shared_ptr<TimeZone> TimeZone::fixed(int secondsFromGMT) {
    return std::make_shared<FixedTimeZone>(secondsFromGMT);
}

} // namespace velmora
