/*
 * Caches the layer's split tile URL template, built on first use. Setting `url` or reloading
 * values drops the cache.
 */
#include "VelmoraKit/model/MapLayer.hpp"

#include "VelmoraKit/model/detail/TileURLTemplate.hpp"

namespace velmora {

const std::vector<std::string>& MapLayer::urlArray() const {
    if (!urlArray_) urlArray_ = detail::splitTileURLTemplate(url().value_or(""));
    return *urlArray_;
}

std::int64_t MapLayer::serverIndexTypeValue() const {
    return detail::serverIndexTypeNumber(serverIndexType());
}

void MapLayer::didSetSlot(std::size_t slot) {
    // The slot index is looked up once per process, on the first setter call.
    static const std::size_t urlSlot = entity().attributeNamed("url")->slot;
    if (slot == urlSlot) urlArray_.reset();
}

void MapLayer::didReloadValues() { urlArray_.reset(); }

} // namespace velmora
