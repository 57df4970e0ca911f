/*
 * Holds the datum and ellipsoid tables in one process-wide instance and moves positions between
 * WGS 84 and a datum with the Molodensky formulas. The selected datum is a settings key that
 * resolveSelectedIndex reads on every call; when the key is missing or unknown it writes the WGS
 * 84 key back and uses row 0. Row 0 is the fallback wherever a name or key is not found.
 * selectedDatum caches the parameters together with their UTM series constants under a mutex and
 * rebuilds them when the index changes or setValuesUpdated(false) clears the cache. It also builds
 * the sorted picker sections and stores a pick as a name---region key.
 */
#include "Velmora/geodesy/DatumManager.hpp"

#include "Platform/Log.hpp"
#include "Platform/StringFormat.hpp"
#include "Velmora/geodesy/detail/DatumTable.hpp"
#include "VelmoraKit/settings/SettingsKeys.hpp"
#include "VelmoraKit/settings/UserDefaults.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numbers>

namespace velmora {

namespace {

constexpr double kDegreesToRadians = std::numbers::pi / 180.0;
constexpr double kRadiansToDegrees = 180.0 / std::numbers::pi;
// Separates name from region in a datum key; selectDatum writes the same separator, and splitKey
// splits on it.
constexpr std::string_view kKeySeparator = "---";

Ellipsoid ellipsoidOfRow(const detail::EllipsoidRow& row) {
    // The table stores inverse flattening, so 298.257223563 becomes a flattening of about
    // 0.0033528.
    return {row.axisMetres, 1.0 / row.inverseFlattening};
}

// Case-insensitive order of the datum screen (ASCII letters folded, other bytes as they are).
bool lessIgnoringCase(std::string_view a, std::string_view b) {
    // Letters are folded byte by byte with tolower, so the sort order ignores case.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
}

DatumManager::DatumChoice splitKey(std::string_view key) {
    const auto at = key.find(kKeySeparator);
    // A key without the separator becomes a choice with a name and an empty region.
    if (at == std::string_view::npos) return {std::string(key), {}};
    // Splits at the first separator, so "Name---Region" gives name "Name" and region "Region".
    return {std::string(key.substr(0, at)), std::string(key.substr(at + kKeySeparator.size()))};
}

} // namespace

bool DatumParameters::isWGS84Equivalent() const {
    // An exact comparison: only zero shifts on the WGS 84 ellipsoid skip the transform, which
    // avoids rounding drift on identity datums.
    return dx == 0.0 && dy == 0.0 && dz == 0.0 && ellipsoid == DatumManager::kWGS84Ellipsoid;
}

GeoCoordinate DatumParameters::fromWGS84(GeoCoordinate position) const {
    if (isWGS84Equivalent()) return position;
    // The stored shifts go from the datum to WGS 84, as toWGS84 uses them, so the reverse
    // direction negates them; height is taken as 0.
    return DatumManager::molodensky(position, 0.0, DatumManager::kWGS84Ellipsoid, ellipsoid, -dx, -dy, -dz);
}

GeoCoordinate DatumParameters::toWGS84(GeoCoordinate position) const {
    if (isWGS84Equivalent()) return position;
    return DatumManager::molodensky(position, 0.0, ellipsoid, DatumManager::kWGS84Ellipsoid, dx, dy, dz);
}

GeoCoordinate DatumManager::molodensky(GeoCoordinate position, double height, const Ellipsoid& source,
                                       const Ellipsoid& target, double dx, double dy, double dz) {
    // Only the latitude and longitude changes are computed; height enters the radii but no height
    // change is returned.
    const double a1 = source.axisMetres;
    const double f1 = source.flattening;
    const double da = target.axisMetres - a1;
    const double df = target.flattening - f1;
    const double phi = position.latitude * kDegreesToRadians;
    const double lambda = position.longitude * kDegreesToRadians;
    const double sinPhi = std::sin(phi), cosPhi = std::cos(phi);
    const double sinLambda = std::sin(lambda), cosLambda = std::cos(lambda);

    // First eccentricity squared of the source ellipsoid; for f = 1/298.257 it is about 0.00669.
    const double e2 = 2.0 * f1 - f1 * f1;
    const double w = 1.0 - e2 * sinPhi * sinPhi;
    const double rn = a1 / std::sqrt(w);                    // prime vertical radius
    const double rm = a1 * (1.0 - e2) / (w * std::sqrt(w)); // meridian radius

    // Metre shifts divided by a radius in metres give the change in radians, which is added to phi
    // before converting back to degrees.
    const double dPhi =
        (-dx * sinPhi * cosLambda - dy * sinPhi * sinLambda + dz * cosPhi +
         da * rn * e2 * sinPhi * cosPhi / a1 + df * (rm / (1.0 - f1) + rn * (1.0 - f1)) * sinPhi * cosPhi) /
        (rm + height);
    const double dLambda = (-dx * sinLambda + dy * cosLambda) / ((rn + height) * cosPhi);
    // Near a pole the longitude term grows without bound (it divides by cos φ) and the
    // latitude can step over the pole: the result is brought back onto the globe.
    return normalizedPosition({(phi + dPhi) * kRadiansToDegrees, (lambda + dLambda) * kRadiansToDegrees});
}

DatumManager& DatumManager::shared() {
    // A function-local static is built once on first use, and C++ makes that initialisation
    // thread-safe.
    static DatumManager instance;
    return instance;
}

DatumManager::DatumManager() {
    // Names are collected into a list first, and the name-to-index map is filled from the finished
    // list.
    for (const auto& row : detail::kEllipsoidRows)
        ellipsoidNames_.emplace_back(row.name);
    for (std::size_t i = 0; i < ellipsoidNames_.size(); ++i)
        ellipsoidByName_.emplace(ellipsoidNames_[i], i);

    keys_.reserve(detail::kDatumCount);
    rows_.reserve(detail::kDatumCount);
    for (std::size_t i = 0; i < detail::kDatumRows.size(); ++i) {
        const auto& row = detail::kDatumRows[i];
        keys_.emplace_back(row.key);
        DatumParameters parameters;
        // Each entry stores its own row index, which convertBetween and the selectedDatum cache
        // use to tell datums apart.
        parameters.index = i;
        // Each datum row names its ellipsoid by its position in kEllipsoidRows.
        parameters.ellipsoid = ellipsoidOfRow(detail::kEllipsoidRows[row.ellipsoidIndex]);
        parameters.dx = row.dx;
        parameters.dy = row.dy;
        parameters.dz = row.dz;
        rows_.push_back(parameters);
    }
    // Views into keys_, which no longer grows.
    for (std::size_t i = 0; i < keys_.size(); ++i)
        indexByKey_.emplace(keys_[i], i);
}

std::optional<std::size_t> DatumManager::indexOf(std::string_view key) const {
    const auto found = indexByKey_.find(key);
    if (found == indexByKey_.end()) return std::nullopt;
    return found->second;
}

// An unknown key silently falls back to row 0.
std::size_t DatumManager::indexOrWGS84(std::string_view key) const { return indexOf(key).value_or(0); }

std::size_t DatumManager::resolveSelectedIndex() {
    // Reads the stored key on every call, so a selection changed elsewhere takes effect
    // immediately.
    const auto stored = UserDefaults::checkStringDefaults(SettingsKey::selectedDatum);
    if (stored) {
        if (const auto index = indexOf(*stored)) return *index;
        // Only an unknown stored key is logged; a missing key falls through without a warning.
        Log::warning("unknown datum {}; using {}", *stored, kWGS84Key);
    }
    // Writing the WGS 84 key back means the next read finds a valid key.
    UserDefaults::setString(kWGS84Key, SettingsKey::selectedDatum);
    return 0;
}

std::size_t DatumManager::resolveName(std::string_view name) {
    // An empty or default name means row 0, the selected name follows the setting, and any other
    // text is looked up as a key with row 0 as the fallback.
    if (name.empty() || name == kDefaultDatumName) return 0;
    if (name == kSelectedDatumName) return resolveSelectedIndex();
    return indexOrWGS84(name);
}

SelectedDatum DatumManager::selectedDatum() {
    // The index is resolved before locking because resolving reads, and may write, the settings.
    const std::size_t index = resolveSelectedIndex();
    std::lock_guard lock(mutex_);
    // The cache also follows the setting itself: a datum chosen on another device or for one
    // command must not be shown with the previous datum's ellipsoid.
    if (!valuesUpdated_ || !cached_ || cached_->datum.index != index) {
        // Building the UTM series constants is the work the cache saves; it is redone only on a
        // change of index or after the cache is cleared.
        cached_ = SelectedDatum{rows_[index], UTMSeriesConstants(rows_[index].ellipsoid)};
        valuesUpdated_ = true;
    }
    // Returns a copy, so callers keep a consistent value after the lock is released.
    return *cached_;
}

std::string DatumManager::selectedDatumKey() { return keys_[resolveSelectedIndex()]; }

GeoCoordinate DatumManager::selectedFromDefault(GeoCoordinate wgs84) {
    // No cache here: the row is looked up again from the current setting on each call.
    return rows_[resolveSelectedIndex()].fromWGS84(wgs84);
}

GeoCoordinate DatumManager::defaultFromSelected(GeoCoordinate selected) {
    return rows_[resolveSelectedIndex()].toWGS84(selected);
}

double DatumManager::selectedLatitudeFromDefaultLat(double latitude, double longitude) {
    return selectedFromDefault({latitude, longitude}).latitude;
}

double DatumManager::selectedLongitudeFromDefaultLat(double latitude, double longitude) {
    return selectedFromDefault({latitude, longitude}).longitude;
}

double DatumManager::defaultLatitudeFromSelectedLat(double latitude, double longitude) {
    return defaultFromSelected({latitude, longitude}).latitude;
}

double DatumManager::defaultLongitudeFromSelectedLat(double latitude, double longitude) {
    return defaultFromSelected({latitude, longitude}).longitude;
}

GeoCoordinate DatumManager::datumConvert(GeoCoordinate position, double height, std::string_view fromDatum,
                                         std::string_view toDatum) {
    // Names go through resolveName, so "", the default name and unknown keys all resolve to row 0.
    const std::size_t from = resolveName(fromDatum);
    const std::size_t to = resolveName(toDatum);
    const DatumParameters& selected = rows_[resolveSelectedIndex()];
    // The shifts always come from the selected datum, whatever the two names are; they are negated
    // when converting from row 0. For example, from the default name to the selected name gives
    // WGS 84 to the selected ellipsoid with negated shifts, as in fromWGS84 but with a height.
    const double sign = from == 0 ? -1.0 : 1.0;
    return molodensky(position, height, rows_[from].ellipsoid, rows_[to].ellipsoid, sign * selected.dx,
                      sign * selected.dy, sign * selected.dz);
}

double DatumManager::datumLatitudeConvertLat(double latitude, double longitude, double height,
                                             std::string_view fromDatum, std::string_view toDatum) {
    return datumConvert({latitude, longitude}, height, fromDatum, toDatum).latitude;
}

double DatumManager::datumLongitudeConvertLat(double latitude, double longitude, double height,
                                              std::string_view fromDatum, std::string_view toDatum) {
    return datumConvert({latitude, longitude}, height, fromDatum, toDatum).longitude;
}

std::optional<GeoCoordinate> DatumManager::convertBetweenDatums(GeoCoordinate position,
                                                                std::string_view fromKey,
                                                                std::string_view toKey) const {
    const auto from = indexOf(fromKey);
    const auto to = indexOf(toKey);
    // Unlike the getters, unknown keys here give no result instead of falling back to WGS 84.
    if (!from || !to) return std::nullopt;
    return convertBetween(position, rows_[*from], rows_[*to]);
}

GeoCoordinate DatumManager::convertBetween(GeoCoordinate position, const DatumParameters& from,
                                           const DatumParameters& to) {
    // The same datum returns the position unchanged; otherwise the position takes two Molodensky
    // steps through WGS 84.
    if (from.index == to.index) return position;
    return to.fromWGS84(from.toWGS84(position));
}

double DatumManager::getDefaultAxis() const { return kWGS84Ellipsoid.axisMetres; }
double DatumManager::getDefaultFlattening() const { return kWGS84Ellipsoid.flattening; }
// Goes through selectedDatum, so it may rebuild the cache.
double DatumManager::getSelectedAxis() { return selectedDatum().datum.ellipsoid.axisMetres; }
double DatumManager::getSelectedFlattening() { return selectedDatum().datum.ellipsoid.flattening; }

bool DatumManager::valuesUpdated() const {
    std::lock_guard lock(mutex_);
    return valuesUpdated_;
}

void DatumManager::setValuesUpdated(bool updated) {
    std::lock_guard lock(mutex_);
    valuesUpdated_ = updated;
    // Clearing the flag also drops the cache, so the next selectedDatum rebuilds it even when the
    // index is unchanged.
    if (!updated) cached_.reset();
}

std::optional<DatumParameters> DatumManager::datumParameters(std::string_view key) const {
    const auto index = indexOf(key);
    if (!index) return std::nullopt;
    return rows_[*index];
}

bool DatumManager::hasDatum(std::string_view key) const { return indexOf(key).has_value(); }

double DatumManager::getAxisFromDatum(std::string_view key) const {
    return rows_[indexOrWGS84(key)].ellipsoid.axisMetres;
}
double DatumManager::getFlatteningFromDatum(std::string_view key) const {
    return rows_[indexOrWGS84(key)].ellipsoid.flattening;
}
std::string DatumManager::getEllipsoidFromDatum(std::string_view key) const {
    // kDatumRows is indexed directly because rows_ was built in the same order, so both share one
    // index.
    return detail::kDatumRows[indexOrWGS84(key)].ellipsoid;
}
double DatumManager::getDxFromDatum(std::string_view key) const { return rows_[indexOrWGS84(key)].dx; }
double DatumManager::getDyFromDatum(std::string_view key) const { return rows_[indexOrWGS84(key)].dy; }
double DatumManager::getDzFromDatum(std::string_view key) const { return rows_[indexOrWGS84(key)].dz; }

double DatumManager::getAxisFromEllipsoid(std::string_view name) const {
    const auto found = ellipsoidByName_.find(name);
    // An unknown ellipsoid name falls back to the WGS 84 ellipsoid row.
    const std::size_t index = found == ellipsoidByName_.end() ? detail::kWGS84EllipsoidIndex : found->second;
    return detail::kEllipsoidRows[index].axisMetres;
}

double DatumManager::getFlatteningFromEllipsoid(std::string_view name) const {
    const auto found = ellipsoidByName_.find(name);
    const std::size_t index = found == ellipsoidByName_.end() ? detail::kWGS84EllipsoidIndex : found->second;
    // The table's inverse flattening is turned into a flattening here, as in ellipsoidOfRow.
    return 1.0 / detail::kEllipsoidRows[index].inverseFlattening;
}

std::map<std::string, std::string> DatumManager::datums() const {
    std::map<std::string, std::string> result;
    // Key and value are both the datum key, and the map orders them by bytes, not by the picker's
    // order.
    for (const auto& key : keys_)
        result.emplace(key, key);
    return result;
}

std::vector<std::vector<DatumManager::DatumChoice>> DatumManager::datumChoiceSections() const {
    // Row 0 is left out and placed in its own first section; every other key is sorted by its
    // localised name.
    std::vector<std::string_view> others(keys_.begin() + 1, keys_.end());
    // The sort is stable, so keys with names that compare equal ignoring case keep their table
    // order.
    std::stable_sort(others.begin(), others.end(), [](std::string_view a, std::string_view b) {
        return lessIgnoringCase(Localization::localized(a), Localization::localized(b));
    });
    std::vector<std::vector<DatumChoice>> sections(2);
    sections[0].push_back(splitKey(keys_[0]));
    for (const auto key : others)
        sections[1].push_back(splitKey(key));
    return sections;
}

std::vector<std::string> DatumManager::datumChoiceIndexTitles() const {
    std::vector<std::string> titles;
    const auto sections = datumChoiceSections();
    // Index titles come only from the second section: the upper-cased first letter of each name,
    // added when it differs from the previous title. For example, "alpha", "Beta", "bravo" give
    // "A", "B".
    for (const auto& choice : sections[1]) {
        // An empty name has no first letter and adds no title.
        if (choice.name.empty()) continue;
        const std::string letter(1,
                                 static_cast<char>(std::toupper(static_cast<unsigned char>(choice.name[0]))));
        if (titles.empty() || titles.back() != letter) titles.push_back(letter);
    }
    return titles;
}

void DatumManager::selectDatum(std::string_view name, std::string_view region) {
    // The cache is cleared before the new key is stored, so the next selectedDatum rebuilds it
    // from the new choice.
    setValuesUpdated(false);
    // Stored as name---region, the form splitKey reads back; "X" and "Y" are stored as "X---Y".
    UserDefaults::setString(stringWithFormat("%@---%@", std::string(name), std::string(region)),
                            SettingsKey::selectedDatum);
}

} // namespace velmora
