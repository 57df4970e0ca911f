#include "Velmora/geodesy/TextDetector.hpp"

#include "Velmora/geodesy/ConvertCoordinates.hpp"
#include "Velmora/geodesy/CoordinateLookup.hpp"
#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"

#include <cstdlib>
#include <regex>

namespace velmora {

namespace {

// Patterns are matched on code points, not bytes, so that a degree sign or a prime (two or
// three bytes in UTF-8) counts as the one non-word character the patterns allow.
std::wstring decodeUtf8(std::string_view text) {
    std::wstring result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        int extra = 0;
        char32_t code = 0xFFFD;
        if (byte < 0x80) {
            code = byte;
        } else if ((byte & 0xE0) == 0xC0) {
            code = byte & 0x1F, extra = 1;
        } else if ((byte & 0xF0) == 0xE0) {
            code = byte & 0x0F, extra = 2;
        } else if ((byte & 0xF8) == 0xF0) {
            code = byte & 0x07, extra = 3;
        }
        ++i;
        for (int k = 0; k < extra; ++k, ++i) {
            if (i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
                code = 0xFFFD;
                break;
            }
            code = (code << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
        }
        result.push_back(static_cast<wchar_t>(code));
    }
    return result;
}

// A matched group holds ASCII digits, signs, letters and at most one other character.
std::string narrow(const std::wssub_match& group) {
    std::string result;
    for (const wchar_t c : group.str())
        result.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return result;
}

double number(const std::wssub_match& group) { return std::strtod(narrow(group).c_str(), nullptr); }

// A typed zone number; absent when it cannot be one (it would not even fit an int).
std::optional<int> zoneNumber(const std::wssub_match& group) {
    const double value = number(group);
    if (!(value >= 0 && value <= 999)) return std::nullopt;
    return static_cast<int>(value);
}

bool nonEmpty(const std::wsmatch& match, std::initializer_list<int> groups) {
    for (const int g : groups) {
        if (match[static_cast<std::size_t>(g)].length() == 0) return false;
    }
    return true;
}

bool letterIs(const std::wssub_match& group, wchar_t lower) {
    const auto text = group.str();
    return text.size() == 1 && (text[0] == lower || text[0] == lower - (L'a' - L'A'));
}

const std::wregex& pattern(int shape) {
    static const std::wregex patterns[] = {
        std::wregex(LR"(^([+-]?\d*\.?\d+),?\s*([+-]?\d*\.?\d+)\s*$)"),
        std::wregex(
            LR"(^\s*(\d*)\s*\W?\s*(\d+\.?\d+)\s*\W?\s*(\w?),?\s*(\d*)\s*\W?\s*(\d+\.?\d+)\s*\W?\s*(\w?)\s*$)"),
        std::wregex(
            LR"(^\s*(\d*)\s*\W?\s*(\d+)\s*\W?\s*(\d+\.?\d+)\s*\W?\s*(\w?),?\+?\s*(\d*)\s*\W?\s*(\d+)\s*\W?\s*(\d+\.?\d+)\s*\W?\s*(\w?)\s*$)"),
        std::wregex(LR"(^\s*(\d*)\s*([a-zA-Z\s]{3,5})\s*(\d{5})\s*(\d{5})\s*$)"),
        std::wregex(LR"(^\s*(\d*)\s*(\w+)\s*(\d+.??\d*)\s*(\d+.??\d*)\s*$)"),
    };
    return patterns[shape];
}

std::string withoutBlanks(const std::wssub_match& group) {
    std::string result;
    for (const char c : narrow(group)) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') result.push_back(c);
    }
    return result;
}

} // namespace

TextDetector::TextDetector(std::shared_ptr<Geocoder> geocoder)
    : geocoder_(geocoder ? std::move(geocoder) : Geocoder::shared()) {}

std::optional<TextDetector::Detection> TextDetector::detectCoordinate(std::string_view text) {
    const std::wstring wide = decodeUtf8(text);
    if (wide.size() > kLongestCoordinateText) return std::nullopt;
    std::wsmatch m;

    if (std::regex_match(wide, m, pattern(0)) && nonEmpty(m, {1, 2})) {
        return Detection{Shape::decimalDegrees, {number(m[1]), number(m[2])}};
    }
    if (std::regex_match(wide, m, pattern(1)) && nonEmpty(m, {1, 2, 4, 5})) {
        double latitude = number(m[1]) + number(m[2]) / 60.0;
        double longitude = number(m[4]) + number(m[5]) / 60.0;
        if (letterIs(m[3], L's')) latitude = -latitude;
        if (letterIs(m[6], L'w')) longitude = -longitude;
        return Detection{Shape::degreesDecimalMinutes, {latitude, longitude}};
    }
    if (std::regex_match(wide, m, pattern(2)) && nonEmpty(m, {1, 2, 3, 5, 6, 7})) {
        double latitude = number(m[1]) + number(m[2]) / 60.0 + number(m[3]) / 3600.0;
        double longitude = number(m[5]) + number(m[6]) / 60.0 + number(m[7]) / 3600.0;
        if (letterIs(m[4], L's')) latitude = -latitude;
        if (letterIs(m[8], L'w')) longitude = -longitude;
        return Detection{Shape::degreesMinutesSeconds, {latitude, longitude}};
    }
    if (std::regex_match(wide, m, pattern(3)) && nonEmpty(m, {1, 2, 3, 4})) {
        const auto zone = zoneNumber(m[1]);
        if (!zone) return std::nullopt;
        const auto position = ConvertCoordinates::convertMGRStoDecimalWithZone(*zone, withoutBlanks(m[2]),
                                                                               number(m[3]), number(m[4]));
        if (position) return Detection{Shape::mgrs, *position};
        return std::nullopt;
    }
    if (std::regex_match(wide, m, pattern(4)) && nonEmpty(m, {1, 2, 3, 4})) {
        const std::string letter = withoutBlanks(m[2]);
        const bool bandMode = UserDefaults::checkIntDefaults(SettingsKey::utmType) == 1;
        const bool south = bandMode ? CoordinateLookup::findLatDegrees(letter) < 0 : letter == "S";
        const auto zone = zoneNumber(m[1]);
        if (!zone) return std::nullopt;
        const auto position =
            ConvertCoordinates::convertUTMtoDecimalWithZone(*zone, number(m[3]), number(m[4]), south ? 1 : 0);
        return Detection{Shape::utm, position};
    }
    return std::nullopt;
}

void TextDetector::detectLocation(const std::optional<std::string>& text,
                                  const Completion& completion) const {
    if (!completion) return;
    if (!text) {
        completion(std::nullopt, Error{"string is nil", 0});
        return;
    }
    if (const auto found = detectCoordinate(*text)) {
        completion(found->coordinate, std::nullopt);
        return;
    }
    // Whether the text is an address is the geocoder's business; the first result wins.
    geocoder_->geocodeAddressString(*text, [completion](std::vector<GeoCoordinate> results) {
        if (!results.empty()) completion(results.front(), std::nullopt);
    });
}

} // namespace velmora
