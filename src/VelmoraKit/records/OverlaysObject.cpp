/*
 * Copies an Overlay into a flat record and moves that record through the track archive and through
 * key-value setting. One table of fourteen keys, each bound to a member with its value kind,
 * drives setValueForKey, encoding and decoding, so a key is handled the same way on all three
 * paths. fromOverlay alone reads the overlay directly, member by member.
 */
#include "VelmoraKit/records/OverlaysObject.hpp"

#include "VelmoraKit/model/Overlay.hpp"
#include "VelmoraKit/records/detail/RecordFields.hpp"

#include <array>

namespace velmora {

namespace {
using T = OverlaysObject;
using namespace detail;
// These strings are the archive keys and the names setValueForKey accepts; renaming one breaks the
// match with archives written under the old name.
const std::array<RecordField<T>, 14> kFields{
    text("name", &T::name),
    text("iconURL", &T::iconURL),
    image("icon", &T::icon),
    number("north", &T::north),
    number("south", &T::south),
    number("east", &T::east),
    number("west", &T::west),
    number("latitude", &T::latitude),
    number("longitude", &T::longitude),
    date("date", &T::date),
    number("rotation", &T::rotation),
    number("viewBoundScale", &T::viewBoundScale),
    text("uniqueID", &T::uniqueID),
    date("syncDate", &T::syncDate),
};
} // namespace

OverlaysObject OverlaysObject::fromOverlay(const Overlay& overlay) {
    OverlaysObject record;
    record.name = overlay.name();
    record.iconURL = overlay.iconURL();
    record.icon = overlay.icon();
    record.north = overlay.north();
    record.south = overlay.south();
    record.east = overlay.east();
    record.west = overlay.west();
    record.viewBoundScale = overlay.viewBoundScale();
    record.rotation = overlay.rotation();
    record.date = overlay.date();
    // The rest of the record's keys too: without its uniqueID an overlay would come back from
    // the archive as a new object, and importing the same archive twice would duplicate it.
    record.latitude = overlay.latitude();
    record.longitude = overlay.longitude();
    record.uniqueID = overlay.uniqueID();
    record.syncDate = overlay.syncDate();
    return record;
}

// The key is looked up in the same table the archive uses, so only the fourteen keys listed there
// can be set this way.
bool OverlaysObject::setValueForKey(std::string_view key, const Value& value) {
    return detail::setValueForKey<T>(kFields, *this, key, value);
}

void OverlaysObject::encodeWithCoder(KeyedArchiver& coder) const { encodeFields<T>(kFields, *this, coder); }

// Always yields a record; no decoding outcome turns into nullopt here.
std::optional<OverlaysObject> OverlaysObject::initWithCoder(KeyedUnarchiver& coder) {
    OverlaysObject record;
    decodeFields<T>(kFields, record, coder);
    return record;
}

} // namespace velmora
