/*
 * Keeps offline area records as dictionaries inside the one setting "downloadedMapsDictionary" and
 * converts between them and `OfflineArea`. Reads take a copy of the whole dictionary. Every write
 * reads it again, changes one entry and stores the whole dictionary back while holding a mutex
 * shared by the whole process. The same records also give the list's title and size text.
 */
#include "Velmora/maps/OfflineArea.hpp"

#include "Platform/StringFormat.hpp"
#include "Velmora/maps/DownloadMapTiles.hpp"
#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"

#include <algorithm>
#include <mutex>

namespace velmora {

namespace {

// Record writes come from the bookkeeping queue and the list at once; the read-modify-write of
// the one dictionary setting must not interleave within this process.
std::mutex& recordsMutex() {
    // A function-local static is initialised once even when first reached from several threads at
    // the same time.
    static std::mutex mutex;
    return mutex;
}

// Returns a copy. An absent setting, or one that is not a dictionary, reads as empty, so a first
// `save` starts a new dictionary.
Value::Dictionary records() {
    auto value = UserDefaults::checkObjectDefaults(SettingsKey::downloadedMapsDictionary);
    if (value && value->ifDictionary()) return *value->ifDictionary();
    return {};
}

// A missing key or a non-dictionary record gives 0. A record without "zoomLevel", for example, is
// read back with zoom 0.
double number(const Value& record, const char* key) {
    const auto* dictionary = record.ifDictionary();
    if (!dictionary) return 0;
    const auto found = dictionary->find(key);
    return found == dictionary->end() ? 0.0 : found->second.doubleValue();
}

} // namespace

Value OfflineArea::toValue() const {
    Value::Dictionary d = {
        {"keyValue", Value(keyValue)},
        {"name", Value(name)},
        {"date", Value(date)},
        {"upperLeftLatitude", Value(upperLeft.latitude)},
        {"upperLeftLongitude", Value(upperLeft.longitude)},
        {"lowerRightLatitude", Value(lowerRight.latitude)},
        {"lowerRightLongitude", Value(lowerRight.longitude)},
        {"zoomLevel", Value(static_cast<long long>(zoomLevel))},
        {"totalTileCount", Value(static_cast<long long>(totalTileCount))},
        {"downloadedTileCount", Value(static_cast<long long>(downloadedTileCount))},
    };
    // The key is written only when a cache name is set, so `fromValue` reads the record back with
    // the name absent.
    if (cacheName) d["cacheName"] = Value(*cacheName);
    return Value(std::move(d));
}

// Only a string "name" is required. A missing or non-date "date" leaves the default `Date`.
std::optional<OfflineArea> OfflineArea::fromValue(const std::string& key, const Value& value) {
    const auto* d = value.ifDictionary();
    if (!d) return std::nullopt;
    OfflineArea area;
    area.keyValue = key;
    const auto name = d->find("name");
    if (name == d->end() || !name->second.ifString()) return std::nullopt;
    area.name = *name->second.ifString();
    if (const auto date = d->find("date"); date != d->end() && date->second.ifDate())
        area.date = *date->second.ifDate();
    area.upperLeft = {number(value, "upperLeftLatitude"), number(value, "upperLeftLongitude")};
    area.lowerRight = {number(value, "lowerRightLatitude"), number(value, "lowerRightLongitude")};
    // The cast truncates the double toward zero. A stored 3 reads back as 3.
    area.zoomLevel = static_cast<std::int64_t>(number(value, "zoomLevel"));
    area.totalTileCount = static_cast<std::int64_t>(number(value, "totalTileCount"));
    area.downloadedTileCount = static_cast<std::int64_t>(number(value, "downloadedTileCount"));
    if (const auto cache = d->find("cacheName"); cache != d->end() && cache->second.ifString())
        area.cacheName = *cache->second.ifString();
    return area;
}

std::vector<OfflineArea> OfflineArea::all() {
    std::vector<OfflineArea> areas;
    // Records without a string name are skipped, so they never show in the list.
    for (const auto& [key, value] : records())
        if (auto area = fromValue(key, value)) areas.push_back(std::move(*area));
    // The sort is stable, so areas with equal dates keep the dictionary's key order.
    std::stable_sort(areas.begin(), areas.end(), [](const OfflineArea& a, const OfflineArea& b) {
        return a.date.timeIntervalSince1970() > b.date.timeIntervalSince1970();
    });
    return areas;
}

// Reads without the records mutex, so it sees the setting as it was last stored.
std::optional<OfflineArea> OfflineArea::withKey(const std::string& key) {
    const auto all = records();
    const auto found = all.find(key);
    if (found == all.end()) return std::nullopt;
    return fromValue(key, found->second);
}

void OfflineArea::save(const OfflineArea& area) {
    std::lock_guard lock(recordsMutex());
    auto all = records();
    // Inserts the record, or replaces the whole record under that key.
    all[area.keyValue] = area.toValue();
    UserDefaults::setObject(Value(std::move(all)), SettingsKey::downloadedMapsDictionary);
}

void OfflineArea::remove(const std::string& key) {
    std::lock_guard lock(recordsMutex());
    auto all = records();
    all.erase(key);
    // Erasing an unknown key changes nothing, yet the dictionary is still written back.
    UserDefaults::setObject(Value(std::move(all)), SettingsKey::downloadedMapsDictionary);
}

void OfflineArea::saveDownloadedTileCount(const std::string& key, std::int64_t count) {
    std::lock_guard lock(recordsMutex());
    auto all = records();
    const auto found = all.find(key);
    // An unknown key or a non-dictionary record writes nothing. Otherwise only this one field of
    // the copy changes, so the other fields stored meanwhile are kept.
    if (found == all.end() || !found->second.ifDictionary()) return;
    (*found->second.ifDictionary())["downloadedTileCount"] = Value(static_cast<long long>(count));
    UserDefaults::setObject(Value(std::move(all)), SettingsKey::downloadedMapsDictionary);
}

std::string OfflineArea::title(std::int64_t sequenceNumber) const {
    // An empty cache name falls back to the numbered form.
    if (cacheName && !cacheName->empty()) return stringWithFormat("%@ - %@", name, *cacheName);
    return stringWithFormat(Localization::localized("%@ Cache #%@"), name, std::to_string(sequenceNumber));
}

std::string OfflineArea::tileSizeText() const {
    const double size = DownloadMapTiles::tileSizeForCount(downloadedTileCount);
    const auto done = std::to_string(downloadedTileCount), total = std::to_string(totalTileCount);
    std::string text;
    // Counts are converted at 8192 bytes a tile. 100 tiles give 0.8192 MB, shown as "819.2 kb".
    // 200000 tiles give 1638.4 MB, shown as "1.6 Gb".
    if (size < 1.0)
        text = stringWithFormat("%0.1f kb  (%@ / %@ tiles)", size * 1000, done, total);
    else if (size > 1000)
        text = stringWithFormat("%0.1f Gb  (%@ / %@ tiles)", size / 1000, done, total);
    else
        text = stringWithFormat("%0.1f Mb  (%@ / %@ tiles)", size, done, total);
    return stringWithFormat(Localization::localized("Tile Size:  %@"), text);
}

} // namespace velmora
