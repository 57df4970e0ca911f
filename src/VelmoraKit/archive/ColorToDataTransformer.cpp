/*
 * Converts a Color to and from a keyed archive whose root is a "UIColor" object. Encoding writes
 * the four UI... reals and also the older "NSRGB" text with "NSColorSpace". Decoding tries, in
 * order, the UI... components, "UIWhite", "NSRGB" and "NSWhite", and refuses a component that is
 * not finite. The transformer's reverse path has KeyedUnarchiver check the root's class before
 * ArchiveCoding<Color>::decode reads its keys.
 */
#include "VelmoraKit/archive/ColorToDataTransformer.hpp"

#include "Platform/Log.hpp"
#include "VelmoraKit/archive/KeyedArchiver.hpp"
#include "VelmoraKit/archive/KeyedUnarchiver.hpp"

#include <charconv>
#include <cmath>
#include <fmt/format.h>

namespace velmora {

namespace {

// The platform's colour-space code for device RGB, written beside "NSRGB".
constexpr std::int64_t kDeviceRGBColorSpace = 2;
// Written as "UIColorComponentCount"; encode always writes all four components, whatever the
// alpha.
constexpr std::int64_t kRGBAComponentCount = 4;

// Shortest text that reads back as the same double ("0.5", "1", "0.30000000000000004").
std::string componentText(double value) { return fmt::format("{}", value); }

// "r g b" or "r g b a", ended by a NUL byte or the end of the data.
std::vector<double> parseComponents(const std::vector<std::uint8_t>& bytes) {
    // At most four numbers are kept; any other text empties the result, and the callers report
    // that as the wrong count.
    std::vector<double> numbers;
    std::size_t i = 0;
    const auto* text = reinterpret_cast<const char*>(bytes.data());
    std::size_t end = 0;
    // The text ends at the first NUL, so for "0.5 1 0\0" only the seven bytes before it are read,
    // and anything after a NUL is ignored.
    while (end < bytes.size() && bytes[end] != 0)
        ++end;
    while (i < end) {
        while (i < end && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n'))
            ++i;
        if (i == end) break;
        double value = 0;
        const auto [next, ec] = std::from_chars(text + i, text + end, value);
        // A token that is not a number fails the whole parse, and so does a fifth number. "1,2"
        // reads 1 and then fails at the comma; "1 2 3 4 5" returns an empty list.
        if (ec != std::errc() || numbers.size() == 4) return {};
        numbers.push_back(value);
        // from_chars leaves `next` just past the number, so the scan resumes there.
        i = static_cast<std::size_t>(next - text);
    }
    return numbers;
}

} // namespace

// Writes the UI... reals first and the "NSRGB" fallback after them, all into the "UIColor" object
// that the archiver opened for this record.
void ArchiveCoding<Color>::encode(const Color& color, KeyedArchiver& coder) {
    coder.encodeInteger("UIColorComponentCount", kRGBAComponentCount);
    coder.encodeDouble("UIRed", color.red);
    coder.encodeDouble("UIGreen", color.green);
    coder.encodeDouble("UIBlue", color.blue);
    coder.encodeDouble("UIAlpha", color.alpha);
    std::string rgb =
        componentText(color.red) + " " + componentText(color.green) + " " + componentText(color.blue);
    // Opaque colours write three numbers: red 0.5, green 1, blue 0 and alpha 1 give "0.5 1 0". An
    // alpha of 0.25 appends " 0.25".
    if (color.alpha != 1.0) rgb += " " + componentText(color.alpha);
    // The closing NUL is part of the stored bytes; parseComponents stops at it when reading.
    rgb += '\0';
    coder.encodeBytes("NSRGB", std::span(reinterpret_cast<const std::uint8_t*>(rgb.data()), rgb.size()));
    coder.encodeInteger("NSColorSpace", kDeviceRGBColorSpace);
}

std::optional<Color> ArchiveCoding<Color>::decode(KeyedUnarchiver& coder) {
    Color color;
    // A missing "UIAlpha" means opaque.
    auto alpha = [&] { return coder.containsValueForKey("UIAlpha") ? coder.decodeDouble("UIAlpha") : 1.0; };
    // Any one of the three keys picks this branch. A component missing from it then reads as 0,
    // because decodeDouble returns 0 for an absent key.
    if (coder.containsValueForKey("UIRed") || coder.containsValueForKey("UIGreen") ||
        coder.containsValueForKey("UIBlue")) {
        color = Color{coder.decodeDouble("UIRed"), coder.decodeDouble("UIGreen"),
                      coder.decodeDouble("UIBlue"), alpha()};
    } else if (coder.containsValueForKey("UIWhite")) {
        const double white = coder.decodeDouble("UIWhite");
        color = Color{white, white, white, alpha()};
    } else if (coder.containsValueForKey("NSRGB")) {
        const auto numbers = parseComponents(coder.decodeBytes("NSRGB"));
        // Fewer than three numbers is an error, and so is text that parsed to nothing. Three
        // numbers are r g b; four are r g b a.
        if (numbers.size() < 3) {
            coder.failWithError("colour archive: \"NSRGB\" does not hold three or four numbers");
            return std::nullopt;
        }
        color = Color{numbers[0], numbers[1], numbers[2], numbers.size() == 4 ? numbers[3] : 1.0};
    } else if (coder.containsValueForKey("NSWhite")) {
        const auto numbers = parseComponents(coder.decodeBytes("NSWhite"));
        if (numbers.empty() || numbers.size() > 2) {
            coder.failWithError("colour archive: \"NSWhite\" does not hold one or two numbers");
            return std::nullopt;
        }
        // "0.5 0.25" gives a grey of 0.5 with alpha 0.25; a single number is opaque.
        color = Color{numbers[0], numbers[0], numbers[0], numbers.size() == 2 ? numbers[1] : 1.0};
    } else {
        // An earlier failure, for example an exhausted budget inside containsValueForKey, keeps
        // its own message.
        if (!coder.failed()) coder.failWithError("colour archive holds no colour components");
        return std::nullopt;
    }
    // decodeDouble and decodeBytes return 0 or empty on a failed read. Only the coder's error
    // tells that apart from a real 0.
    if (coder.failed()) return std::nullopt;
    // Unclamped values such as 1.5 or -0.2 pass this check; only NaN and infinities are refused.
    for (double component : {color.red, color.green, color.blue, color.alpha}) {
        if (!std::isfinite(component)) {
            coder.failWithError("colour archive: a component is not a finite number");
            return std::nullopt;
        }
    }
    return color;
}

std::vector<std::uint8_t> ColorToDataTransformer::transformedValue(const Color& color) {
    auto archive = KeyedArchiver::archivedDataWithRootObject(color);
    if (!archive) {
        // The failure reaches only the log; the caller gets an empty vector.
        Log::error("colour archive error {}", archive.error().describe());
        return {};
    }
    return std::move(archive).value();
}

Result<Color> ColorToDataTransformer::reverseTransformedValue(std::span<const std::uint8_t> archive) {
    auto coder = KeyedUnarchiver::forReadingFromData(archive);
    if (!coder) return coder.error();
    // The class is read first so that a mutable data root passes the allowed-class check and is
    // then refused below by its class name, rather than being decoded as a colour.
    auto rootClass = coder->classNameForKey("root", allowedTopLevelClasses());
    if (coder->failed()) return coder->error();
    if (!rootClass) return Error{"colour archive has no root object"};
    if (*rootClass != ArchiveClass::kUIColor)
        return Error{"colour archive holds " + *rootClass + ", not a colour"};
    // The decoded colour, or its absence, goes to finish together with the coder's state.
    auto color = coder->decodeObjectOfClass<Color>("root");
    return coder->finish(std::move(color));
}

} // namespace velmora
