#pragma once

#include "Velmora/geodesy/Ellipsoid.hpp"
#include "Velmora/geodesy/GeoCoordinate.hpp"
#include "Velmora/geodesy/UTMProjection.hpp"

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velmora {

// One row of the datum table with its ellipsoid resolved: everything a shift needs.
struct DatumParameters {
    std::size_t index = 0; // row in table order; 0 is WGS 1984
    Ellipsoid ellipsoid;
    double dx = 0.0, dy = 0.0, dz = 0.0; // metres, from the local datum to WGS 84

    // True when shifting changes nothing (no translation, the WGS 84 ellipsoid).
    bool isWGS84Equivalent() const;
    // WGS 84 position to this datum, and back (standard Molodensky, height 0).
    GeoCoordinate fromWGS84(GeoCoordinate position) const;
    GeoCoordinate toWGS84(GeoCoordinate position) const;
};

// The selected datum, resolved once from the settings, with the UTM series constants of its
// ellipsoid. Hot paths take one of these instead of reading the settings for every position.
struct SelectedDatum {
    DatumParameters datum;
    UTMSeriesConstants utm;
};

// Converts positions between WGS 84 ("default") and the datum the user chose in "selectedDatum"
// ("selected") with the Molodensky three-parameter transformation, and supplies the ellipsoid
// that UTM and MGRS use. The tables are compiled in and built into look-ups on first use.
//
// Error contract: nothing throws. A datum key that is not in the table (or a missing setting)
// reads as "WGS 1984---Global Definition"; for the setting, that key is also written back, and
// an unknown key is logged. Callable from any thread.
class DatumManager {
  public:
    static constexpr const char* kWGS84Key = "WGS 1984---Global Definition";
    static constexpr const char* kDefaultDatumName = "default";
    static constexpr const char* kSelectedDatumName = "selected";
    // WGS 84 as the table has it (1/f = 298.2572236).
    static constexpr Ellipsoid kWGS84Ellipsoid{6378137.0, 1.0 / 298.2572236};

    // The process-wide instance, created on first use.
    static DatumManager& shared();
    DatumManager();
    DatumManager(const DatumManager&) = delete;
    DatumManager& operator=(const DatumManager&) = delete;

    // WGS 84 position in, the same position on the selected datum out (degrees).
    double selectedLatitudeFromDefaultLat(double latitude, double longitude);
    double selectedLongitudeFromDefaultLat(double latitude, double longitude);
    GeoCoordinate selectedFromDefault(GeoCoordinate wgs84);
    // Selected-datum position in, WGS 84 out (degrees).
    double defaultLatitudeFromSelectedLat(double latitude, double longitude);
    double defaultLongitudeFromSelectedLat(double latitude, double longitude);
    GeoCoordinate defaultFromSelected(GeoCoordinate selected);

    // The general conversion: `fromDatum` and `toDatum` are "default" (or empty: WGS 84),
    // "selected", or a datum key. The translation is always the selected datum's, negated when
    // the source is WGS 84. Height in metres above the ellipsoid (callers pass 0).
    double datumLatitudeConvertLat(double latitude, double longitude, double height,
                                   std::string_view fromDatum, std::string_view toDatum);
    double datumLongitudeConvertLat(double latitude, double longitude, double height,
                                    std::string_view fromDatum, std::string_view toDatum);
    GeoCoordinate datumConvert(GeoCoordinate position, double height, std::string_view fromDatum,
                               std::string_view toDatum);

    // A position on datum `fromKey` to datum `toKey`, each with its own translation, through
    // WGS 84. Absent when either key is not in the table.
    std::optional<GeoCoordinate> convertBetweenDatums(GeoCoordinate position, std::string_view fromKey,
                                                      std::string_view toKey) const;
    // The same with both datums looked up already.
    static GeoCoordinate convertBetween(GeoCoordinate position, const DatumParameters& from,
                                        const DatumParameters& to);

    // a (metres) and f of WGS 84, and of the selected datum's ellipsoid. The selected pair is
    // cached until `setValuesUpdated(false)` (the datum screen does this) or until the setting
    // names another datum.
    double getDefaultAxis() const;
    double getDefaultFlattening() const;
    double getSelectedAxis();
    double getSelectedFlattening();
    bool valuesUpdated() const;
    void setValuesUpdated(bool updated);

    // The selected datum, resolving (and writing back) the setting once.
    SelectedDatum selectedDatum();
    // The key "selectedDatum" resolves to.
    std::string selectedDatumKey();

    // Table look-ups; an unknown datum key reads as WGS 1984, an unknown ellipsoid as WGS 84.
    double getAxisFromDatum(std::string_view key) const;
    double getFlatteningFromDatum(std::string_view key) const;
    std::string getEllipsoidFromDatum(std::string_view key) const;
    double getDxFromDatum(std::string_view key) const;
    double getDyFromDatum(std::string_view key) const;
    double getDzFromDatum(std::string_view key) const;
    double getAxisFromEllipsoid(std::string_view name) const;
    double getFlatteningFromEllipsoid(std::string_view name) const;
    std::optional<DatumParameters> datumParameters(std::string_view key) const;
    bool hasDatum(std::string_view key) const;

    // Every key in table order, and the keys by themselves.
    const std::vector<std::string>& datumAndRegions() const { return keys_; }
    std::map<std::string, std::string> datums() const;

    // The datum screen: section 0 holds the WGS 84 row, section 1 the other rows sorted without
    // regard to case; each row shows the name before "---" with the region after it as detail.
    struct DatumChoice {
        std::string name;
        std::string region;
    };
    std::vector<std::vector<DatumChoice>> datumChoiceSections() const;
    // The letters of the section index (first letters of section 1, in order, upper case).
    std::vector<std::string> datumChoiceIndexTitles() const;
    // Picking a row: clears the cached values and stores "%@---%@" of name and region.
    void selectDatum(std::string_view name, std::string_view region);

    // The standard Molodensky transformation (height `height` metres) of a position from the
    // `source` to the `target` ellipsoid with the translation (dx, dy, dz) metres.
    static GeoCoordinate molodensky(GeoCoordinate position, double height, const Ellipsoid& source,
                                    const Ellipsoid& target, double dx, double dy, double dz);

  private:
    std::optional<std::size_t> indexOf(std::string_view key) const;
    std::size_t indexOrWGS84(std::string_view key) const;
    std::size_t resolveSelectedIndex();
    std::size_t resolveName(std::string_view name);

    std::vector<std::string> keys_;
    std::vector<std::string> ellipsoidNames_;
    std::vector<DatumParameters> rows_;
    std::unordered_map<std::string_view, std::size_t> indexByKey_;
    std::unordered_map<std::string_view, std::size_t> ellipsoidByName_;

    mutable std::mutex mutex_;
    bool valuesUpdated_ = false;
    std::optional<SelectedDatum> cached_;
};

} // namespace velmora
