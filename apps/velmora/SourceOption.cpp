/*
 * Turns the command line's location-source text and "--speed" text into values, then opens the
 * source, reporting every bad input as a CommandFailure with a usage or failure exit code. parse
 * and parseSpeed only read text; open checks the pair they produce (gpsd takes no speed) before
 * handing it to LocationSource::open.
 */
#include "SourceOption.hpp"

#include "AppContext.hpp"

#include "Velmora/recording/GpsdLocationManager.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>

namespace velmora::cli {

// Only the first colon separates the kind, so "nmea:a:b.log" keeps "a:b.log" as its file name.
LocationSourceAddress SourceOption::parse(const std::string& text) {
    const auto colon = text.find(':');
    const std::string kind = text.substr(0, colon);
    // Text with no colon has an empty rest: "gpsd" alone takes the default host and port, while
    // "nmea" or "gpx" alone fall through to the final error.
    const std::string rest = colon == std::string::npos ? "" : text.substr(colon + 1);
    if (kind == "gpsd") {
        LocationSourceAddress source{LocationSourceAddress::Kind::gpsd,
                                     {},
                                     GpsdLocationManager::kDefaultHost,
                                     GpsdLocationManager::kDefaultPort};
        if (!rest.empty()) {
            // The last colon separates the port, so a host may hold colons: "gpsd:::1:2947" gives
            // host "::1", port "2947"; "gpsd:box" keeps the default port.
            const auto second = rest.rfind(':');
            source.host = rest.substr(0, second);
            if (second != std::string::npos) source.port = rest.substr(second + 1);
        }
        // Reached by "gpsd::" (rest ":", both parts empty) or "gpsd:host:" (empty port).
        if (source.host.empty() || source.port.empty())
            throw CommandFailure{kExitUsage, fmt::format("--source: \"{}\" is not gpsd[:HOST[:PORT]]", text)};
        return source;
    }
    if ((kind == "nmea" || kind == "gpx") && !rest.empty())
        return LocationSourceAddress{kind == "nmea" ? LocationSourceAddress::Kind::nmea
                                                    : LocationSourceAddress::Kind::gpx,
                                     rest,
                                     {},
                                     {}};
    throw CommandFailure{
        kExitUsage, fmt::format("--source: \"{}\" is not gpsd[:HOST[:PORT]], nmea:FILE or gpx:FILE", text)};
}

std::optional<double> SourceOption::parseSpeed(const std::optional<std::string>& text) {
    // strtod alone cannot reject "" because its end pointer then rests on the terminator, hence
    // the empty check; "2x", "inf", "0" and "-1" also fail.
    if (!text || *text == "max") return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(text->c_str(), &end);
    if (text->empty() || *end != '\0' || !std::isfinite(value) || value <= 0)
        throw CommandFailure{kExitUsage,
                             fmt::format("--speed: \"{}\" is not a positive number or max", *text)};
    return value;
}

std::unique_ptr<LocationSource> SourceOption::open(const LocationSourceAddress& address,
                                                   std::optional<double> speed,
                                                   const std::function<bool(const LocationFix&)>& keep) {
    if (address.kind == LocationSourceAddress::Kind::gpsd && speed)
        throw CommandFailure{kExitUsage, "--speed applies to log replays; gpsd runs in real time"};
    auto source = LocationSource::open(address, speed, keep);
    // A read or connection failure is a runtime failure, not a usage error.
    if (!source) throw CommandFailure{kExitFailure, source.error().describe()};
    return std::move(*source);
}

} // namespace velmora::cli
