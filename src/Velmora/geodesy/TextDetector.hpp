#pragma once

#include "Velmora/geodesy/GeoCoordinate.hpp"
#include "Velmora/geodesy/Geocoder.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// Finds a position in pasted text. The shapes are tried in a fixed order and the first whose
// pattern matches the whole text wins: decimal degrees, degrees and decimal minutes, degrees,
// minutes and decimal seconds, MGRS, UTM, and last a postal address for the geocoder. Decimal
// shapes are taken as typed (no range check, no datum); MGRS comes back in WGS 84; UTM is read
// on the selected datum's ellipsoid with the hemisphere from "utmType".
class TextDetector {
  public:
    enum class Shape {
        decimalDegrees,
        degreesDecimalMinutes,
        degreesMinutesSeconds,
        mgrs,
        utm,
        postalAddress
    };
    struct Detection {
        Shape shape;
        GeoCoordinate coordinate;
    };
    struct Error {
        std::string domain;
        int code = 0;
    };
    using Completion = std::function<void(std::optional<GeoCoordinate>, std::optional<Error>)>;

    explicit TextDetector(std::shared_ptr<Geocoder> geocoder = Geocoder::shared());

    // No coordinate text is longer than this (characters); longer pasted text is not matched
    // against the coordinate shapes at all, whose backtracking would otherwise run as deep as
    // the text is long.
    static constexpr std::size_t kLongestCoordinateText = 256;

    // The first five shapes, at once. Absent when none matches (or an MGRS reference names no
    // square), and for text longer than kLongestCoordinateText.
    static std::optional<Detection> detectCoordinate(std::string_view text);

    // All six shapes. A missing text calls back with the error domain "string is nil", code 0;
    // a found position calls back with it; when nothing matches (the geocoder finds nothing
    // either) the callback is not called.
    void detectLocation(const std::optional<std::string>& text, const Completion& completion) const;

  private:
    std::shared_ptr<Geocoder> geocoder_;
};

} // namespace velmora
