/*
 * Keeps a custom map's tile URL template split into pieces, cached until the url changes or the
 * values reload. Whenever the url is set, it also derives the server index type from that
 * template.
 */
#include "VelmoraKit/model/CustomMap.hpp"

#include "VelmoraKit/model/detail/TileURLTemplate.hpp"

namespace velmora {

namespace {
// Looked up once and then cached; this assumes the entity declares a url attribute.
std::size_t urlSlot() {
    static const std::size_t slot = CustomMap::entity().attributeNamed("url")->slot;
    return slot;
}
} // namespace

const std::vector<std::string>& CustomMap::urlArray() const {
    if (!urlArray_) urlArray_ = detail::splitTileURLTemplate(url().value_or(""));
    return *urlArray_;
}

std::int64_t CustomMap::serverIndexTypeValue() const {
    return detail::serverIndexTypeNumber(serverIndexType());
}

// Without a url the type becomes "none". A template whose pieces name no type leaves the stored
// type unchanged.
void CustomMap::didSetSlot(std::size_t slot) {
    if (slot != urlSlot()) return;
    urlArray_.reset();
    // Setting the template decides the kind of server index it carries, when it says.
    if (!url()) {
        setServerIndexType(std::string("none"));
    } else if (auto type = detail::serverIndexTypeOfPieces(urlArray())) {
        setServerIndexType(*type);
    }
}

void CustomMap::didReloadValues() { urlArray_.reset(); }

} // namespace velmora
