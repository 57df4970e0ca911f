#pragma once

#include "Platform/Date.hpp"
#include "Platform/Value.hpp"
#include "VelmoraKit/archive/KeyedArchiver.hpp"
#include "VelmoraKit/archive/KeyedUnarchiver.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

class Overlay;

// A copy of one Overlay in the track archive.
struct OverlaysObject {
    static constexpr std::string_view kArchiveClassName = "OverlaysObject";
    using Bytes = std::vector<std::uint8_t>;

    std::optional<std::string> name;
    std::optional<std::string> iconURL;
    std::optional<Bytes> icon;      // the overlay image
    std::optional<double> north;    // degrees
    std::optional<double> south;    // degrees
    std::optional<double> east;     // degrees
    std::optional<double> west;     // degrees
    std::optional<double> latitude; // degrees
    std::optional<double> longitude;
    std::optional<Date> date;
    std::optional<double> rotation; // degrees
    std::optional<double> viewBoundScale;
    std::optional<std::string> uniqueID;
    std::optional<Date> syncDate;

    // Every key of the record from the overlay of the same attribute names.
    static OverlaysObject fromOverlay(const Overlay& overlay);
    bool setValueForKey(std::string_view key, const Value& value);

    void encodeWithCoder(KeyedArchiver& coder) const;
    static std::optional<OverlaysObject> initWithCoder(KeyedUnarchiver& coder);

    friend bool operator==(const OverlaysObject&, const OverlaysObject&) = default;
};

} // namespace velmora
