/*
 * Builds the text that shares a map waypoint and moves the record through the keyed archive.
 * smallText puts together the name, coordinate texts from the caller's providers, altitudeText and
 * webMapLink. The last two read the location and the user's unit settings, and webMapLink
 * percent-encodes through the local helpers. encodeWithCoder and initWithCoder use the same keys
 * in the same order. The object identifier is written as text and read back through
 * objectIDFromText against the current model.
 */
#include "VelmoraKit/records/WaypointObject.hpp"

#include "Platform/StringFormat.hpp"
#include "VelmoraKit/archive/ColorToDataTransformer.hpp"
#include "VelmoraKit/model/EntityDescription.hpp"
#include "VelmoraKit/model/TrackPoint.hpp"
#include "VelmoraKit/model/Waypoint.hpp"
#include "VelmoraKit/records/detail/RecordFields.hpp"
#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"

#include <charconv>

namespace velmora {

namespace {
constexpr double kFeetPerMetre = 3.2808399;

// The characters a URL query may hold unescaped: letters, digits, "-._~", the sub-delimiters
// "!$&'()*+,;=" and ":@/?".
bool allowedInQuery(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("-._~!$&'()*+,;=:@/?").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string percentEncodedForQuery(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (allowedInQuery(c)) {
            out += ch;
        } else {
            // Each byte outside the allowed set becomes '%' and two uppercase hex digits, high
            // nibble first. A space (0x20) becomes "%20", and each byte of a multi-byte character
            // is escaped on its own.
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

// "Track/p12" back to an identifier of the current model; nothing for text that names no entity.
ObjectID objectIDFromText(std::string_view text) {
    // The text is split at the last "/p", so an entity name that itself contains "/p" stays whole.
    const auto slash = text.rfind("/p");
    if (slash == std::string_view::npos) return {};
    const auto* entity = ManagedObjectModel::shared().entityNamed(text.substr(0, slash));
    std::int64_t key = 0;
    const auto digits = text.substr(slash + 2);
    // The digits must fill the rest of the text and give a positive key that fits in 64 bits.
    // "Track/p12x", "Track/p", "Track/p0", "Track/p-3" and an overflowing number all give the
    // empty identifier.
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), key);
    if (!entity || ec != std::errc() || end != digits.data() + digits.size() || key <= 0) return {};
    return ObjectID{entity, key};
}
} // namespace

std::optional<std::string> WaypointObject::waypointPinUniqueID() const {
    if (waypoint) return waypoint->uniqueID();
    if (trackPoint) return trackPoint->uniqueID();
    return std::nullopt;
}

std::string WaypointObject::altitudeText() const {
    // The record's own altitude comes first, then the location's altitude, then 0.
    const double metres = altitude.value_or(location ? location->altitude : 0.0);
    if (UserDefaults::checkIntDefaults(SettingsKey::units) == 1) return stringWithFormat("%0.1f m", metres);
    // Any units setting other than 1 gives feet, so 100 m is written "328.1 ft".
    return stringWithFormat("%0.1f ft", metres * kFeetPerMetre);
}

std::string WaypointObject::webMapLink() const {
    const double latitude = location ? location->latitude : 0.0;
    const double longitude = location ? location->longitude : 0.0;
    // For a location of 12.5, -3.25 the query is "?q=12.500000,-3.250000". Every character in it
    // is allowed in a query, so it passes through unchanged, as do the ':' and '/' of the address.
    return percentEncodedForQuery(std::string(kWebMapAddress) +
                                  stringWithFormat("?q=%f,%f", latitude, longitude));
}

std::string WaypointObject::smallText(const CoordinateTextProvider& texts) const {
    const double latitude = location ? location->latitude : 0.0;
    const double longitude = location ? location->longitude : 0.0;
    auto text = [&](const CoordinateTextProvider::Text& provider) {
        // A missing provider, or one that returns nothing, gives an empty value in that line
        // instead of failing.
        return provider ? provider(latitude, longitude).value_or("") : std::string();
    };
    const std::string title = name.value_or("");
    const std::string notesText = notes.value_or("");
    if (UserDefaults::checkIntDefaults(SettingsKey::coordinateUnits) > 2)
        return localizedStringWithFormat(
            "Name: %@\nZone: %@\nEasting: %@\nNorthing: %@\nAlt: %@\nNotes: %@\n\n%@", title,
            text(texts.zone), text(texts.easting), text(texts.northing), altitudeText(), notesText,
            webMapLink());
    return localizedStringWithFormat("Name: %@\nLat: %@\nLong: %@\nAlt: %@\nNotes: %@\n\n%@", title,
                                     text(texts.latitude), text(texts.longitude), altitudeText(), notesText,
                                     webMapLink());
}

void WaypointObject::encodeWithCoder(KeyedArchiver& coder) const {
    coder.encodeObject("location", location);
    coder.encodeString("name", name);
    coder.encodeData("thumbnail", thumbnail);
    coder.encodeBool("previousWaypoint", previousWaypoint);
    coder.encodeBool("isStartPin", isStartPin);
    coder.encodeString("notes", notes);
    coder.encodeString("imageReference", imageReference);
    // A null identifier writes no key, so decoding leaves the identifier at its default.
    if (!objectID.isNull()) coder.encodeString("objectID", objectID.description());
    coder.encodeString("address", address);
    coder.encodeObject("pinColor", pinColor);
    coder.encodeString("type", type);
    coder.encodeString("favorite", favorite);
    coder.encodeData("mapImage", mapImage);
    coder.encodeData("iconImage", iconImage);
    coder.encodeString("imageName", imageName);
}

std::optional<WaypointObject> WaypointObject::initWithCoder(KeyedUnarchiver& coder) {
    WaypointObject record;
    record.location = coder.decodeObjectOfClass<LocationRecord>("location");
    record.name = coder.decodeString("name");
    record.thumbnail = coder.decodeData("thumbnail");
    record.previousWaypoint = coder.decodeBool("previousWaypoint");
    record.isStartPin = coder.decodeBool("isStartPin");
    record.notes = coder.decodeString("notes");
    record.imageReference = coder.decodeString("imageReference");
    if (auto text = coder.decodeString("objectID")) record.objectID = objectIDFromText(*text);
    record.address = coder.decodeString("address");
    // The colour kind accepts either a colour object or the bytes of a colour archive, and leaves
    // the colour absent when it finds neither.
    detail::decodeField(coder, {"pinColor", detail::FieldKind::Colour, &record.pinColor});
    record.type = coder.decodeString("type");
    record.favorite = coder.decodeString("favorite");
    record.mapImage = coder.decodeData("mapImage");
    record.iconImage = coder.decodeData("iconImage");
    record.imageName = coder.decodeString("imageName");
    // This never returns nothing. Absent keys leave their fields absent or false, and the links,
    // altitude, date and uniqueID are not archived, so they stay unset.
    return record;
}

} // namespace velmora
