#pragma once

#include "Velmora/geodesy/DatumManager.hpp"
#include "Velmora/geodesy/GeoCoordinate.hpp"
#include "Velmora/geodesy/Geocoder.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// Finds a position in pasted text. The shapes are tried in a fixed order and the first whose
// pattern matches the whole text decides: signed decimal degrees, decimal degrees with
// hemisphere letters, degrees and decimal minutes, degrees, minutes and decimal seconds, MGRS,
// UTM, and last a postal address for the geocoder.
//
// Every text the coordinate display writes reads back here to the position it was made from,
// within the text's precision: the lettered decimal, the degree-minute-second, MGRS and UTM
// texts are written in the selected datum, so they are read in it and shifted back to WGS 84
// ("utmType" tells how a UTM zone is written). Signed decimal degrees are written only as
// WGS 84 values (the separate latitude and longitude rows) and are taken as typed.
//
// A shape that matches but names no position (a latitude beyond ±90, a longitude beyond ±180,
// minutes or seconds beyond 60, a UTM zone outside 1..61 or metres outside the grid) refuses the
// text; no later shape gets to reinterpret it.
//
// Matching takes time linear in the length of the text (RE2, which runs automata rather than
// backtracking), so any pasted text, however long or hostile, is answered at once.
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
        GeoCoordinate coordinate; // WGS 84
    };
    struct Error {
        std::string domain;
        int code = 0;
    };
    using Completion = std::function<void(std::optional<GeoCoordinate>, std::optional<Error>)>;

    // How pasted grid texts and lettered texts are read: the datum they are written in and
    // whether a UTM zone carries its latitude band ("utmType" 1) or a hemisphere letter.
    struct Reading {
        SelectedDatum datum;
        bool utmBandMode = false;
        // Resolved once from the settings ("selectedDatum", "utmType").
        static Reading fromSettings();
    };

    explicit TextDetector(std::shared_ptr<Geocoder> geocoder = Geocoder::shared());

    // The coordinate shapes, at once. Absent when none matches or the matching shape names no
    // position (an MGRS reference that names no square included).
    static std::optional<Detection> detectCoordinate(std::string_view text);
    // The same with the datum and UTM zone form given, for reading many texts.
    static std::optional<Detection> detectCoordinate(std::string_view text, const Reading& reading);
    // Why a text that reads as numbers names no position ("easting 999999999 m is outside every
    // UTM zone", "latitude 1e308 is off the globe"); absent when it names one, or when it is no
    // coordinate text at all (an address, say).
    static std::optional<std::string> whyNoPosition(std::string_view text, const Reading& reading);

    // All shapes. A missing text calls back with the error domain "string is nil", code 0;
    // a found position calls back with it; when nothing matches (the geocoder finds nothing
    // either) the callback is not called.
    void detectLocation(const std::optional<std::string>& text, const Completion& completion) const;
    // The same with the datum and UTM zone form given, for reading many texts.
    void detectLocation(const std::optional<std::string>& text, const Reading& reading,
                        const Completion& completion) const;

  private:
    std::shared_ptr<Geocoder> geocoder_;
};

} // namespace velmora
