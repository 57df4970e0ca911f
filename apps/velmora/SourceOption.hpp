#pragma once

#include "Velmora/recording/LocationSource.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmora::cli {

// A location source named on the command line: gpsd[:HOST[:PORT]], nmea:FILE or gpx:FILE.
struct SourceOption {
    // CommandFailure (exit 2) for text of another form.
    static LocationSourceAddress parse(const std::string& text);
    // "--speed": absent or "max" is a replay on the log's own clock; CommandFailure otherwise.
    static std::optional<double> parseSpeed(const std::optional<std::string>& text);
    // The source, opened: CommandFailure with exit 2 for a speed given to gpsd, 1 for a log that
    // cannot be read or gpsd that cannot be reached. `keep` filters a replay's fixes.
    static std::unique_ptr<LocationSource> open(const LocationSourceAddress& address,
                                                std::optional<double> speed,
                                                const std::function<bool(const LocationFix&)>& keep = {});
};

} // namespace velmora::cli
