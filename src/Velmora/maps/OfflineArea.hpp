#pragma once

#include "Platform/Date.hpp"
#include "Platform/Value.hpp"
#include "VelmoraKit/model/LocationCoordinate.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// One stored offline area: a record of the setting "downloadedMapsDictionary", keyed by its
// creation time ("yyyy-MM-dd'T'HH:mm:ss.SSS'Z'", UTC).
struct OfflineArea {
    std::string keyValue;
    std::string name; // map type title
    Date date;
    LocationCoordinate upperLeft;
    LocationCoordinate lowerRight;
    std::int64_t zoomLevel = 0; // every level from 0 up to it
    std::int64_t totalTileCount = 0;
    std::int64_t downloadedTileCount = 0;
    std::optional<std::string> cacheName;

    Value toValue() const;
    // Absent for a record without a key or map type name; absent numbers read as 0.
    static std::optional<OfflineArea> fromValue(const std::string& key, const Value& value);

    // Every record, newest first.
    static std::vector<OfflineArea> all();
    static std::optional<OfflineArea> withKey(const std::string& key);
    // Writes the record back into the setting (other records untouched).
    static void save(const OfflineArea& area);
    static void remove(const std::string& key);
    // Only "downloadedTileCount", so that a rename meanwhile is kept.
    static void saveDownloadedTileCount(const std::string& key, std::int64_t count);

    // The list's title: "%@ - %@" of map type and cache name, otherwise "%@ Cache #%@" with the
    // sequence number.
    std::string title(std::int64_t sequenceNumber) const;
    // "Tile Size:  %@" with "%0.1f kb  (%@ / %@ tiles)" (Mb, Gb) of the downloaded tiles.
    std::string tileSizeText() const;
    bool canResume() const { return downloadedTileCount < totalTileCount; }
};

} // namespace velmora
