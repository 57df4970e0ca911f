/*
 * Turns waypoint CSV text into stored Waypoint objects and saves them as one batch. importCsvUrl
 * reads the file and sends track-shaped text to CsvTrackImport. Other text goes to
 * importUTMCSVFileText when the request has file information, else to importCsvFileText, and the
 * outcome is handed to ImportEnding. Both readers walk the rows with CsvSplitter, check each
 * position with onTheGlobe and pass good rows to a WaypointFiler. The filer creates the group on
 * the first waypoint, numbers the positions, and saves or rolls back in finish(). Undo
 * registration is off for the whole of a reader's run.
 */
#include "Velmora/interchange/CsvWaypointImport.hpp"

#include "Platform/Clock.hpp"
#include "Platform/DateFormat.hpp"
#include "Platform/Log.hpp"
#include "Platform/StringFormat.hpp"
#include "Platform/TimeZone.hpp"
#include "Velmora/formats/CsvSplitter.hpp"
#include "Velmora/geodesy/ConvertCoordinates.hpp"
#include "Velmora/geodesy/DatumManager.hpp"
#include "Velmora/interchange/CsvTrackImport.hpp"
#include "Velmora/interchange/ImportEnding.hpp"
#include "Velmora/interchange/detail/TextImport.hpp"
#include "VelmoraKit/model/Entities.hpp"
#include "VelmoraKit/model/UniqueID.hpp"
#include "VelmoraKit/records/PointCheck.hpp"

#include <cmath>

namespace velmora {

namespace {

// The poles and the antimeridian themselves are left out, as in the KML reader; beyond that a
// waypoint passes the check every reader applies.
bool onTheGlobe(double latitude, double longitude, std::optional<double> altitude) {
    // The bounds are strict and checked first: latitude 90.0 or longitude -180.0 fails before
    // PointCheck::plausible is asked, and a missing altitude is passed on as nullopt.
    return latitude > -90.0 && latitude < 90.0 && longitude > -180.0 && longitude < 180.0 &&
           PointCheck::plausible(latitude, longitude, altitude);
}

std::optional<std::string_view> fieldAt(const CsvSplitter::Row& row, std::size_t index) {
    // A short row gives nullopt instead of an out-of-range read, so a missing column reads the
    // same as an absent value.
    if (index >= row.size()) return std::nullopt;
    return std::string_view(row[index]);
}

// Collects the waypoints of one file into one group, and saves them all or nothing.
class WaypointFiler {
  public:
    // groupGiven_ is fixed from the group passed in, before add() may create one, so finish() can
    // still tell whose group it is.
    WaypointFiler(const std::shared_ptr<ManagedObjectContext>& moc, std::string fileName,
                  std::shared_ptr<WaypointGroup> group, CloudUploader& cloud)
        : moc_(moc), fileName_(std::move(fileName)), group_(std::move(group)), cloud_(cloud),
          groupGiven_(group_ != nullptr) {}

    std::shared_ptr<Waypoint> add(double latitude, double longitude) {
        // The group is made with the first accepted waypoint only, so a file whose rows are all
        // headers or skipped leaves no empty group behind.
        if (!group_) group_ = detail::makeWaypointGroup(*moc_, fileName_);
        auto waypoint = moc_->insertNewObject<Waypoint>();
        waypoint->setLatitude(latitude);
        waypoint->setLongitude(longitude);
        waypoint->setUniqueID(makeUniqueID());
        // The position is taken before setGroup links this waypoint, so it is read from the group
        // as it stood before; waypoints added to a caller's group follow its existing ones.
        waypoint->setPosition(group_->waypointCount());
        waypoint->setGroup(group_);
        // count() reads this list, so the "Waypoint %d" fallback numbers only the accepted
        // waypoints of this file: skipped rows use up no number.
        outcome_.waypoints.push_back(waypoint);
        return waypoint;
    }
    std::size_t count() const { return outcome_.waypoints.size(); }
    // A row with a value that cannot be right is left out and counted.
    void skip() { ++outcome_.skippedPoints; }

    ImportOutcome finish() {
        // One save for the whole file; nothing collected before this call has been written.
        if (auto saved = moc_->save(); !saved) {
            // Half a file must not reach the store with some later save.
            Log::error("import error {}", saved.error().describe());
            moc_->rollback();
            // The failed outcome carries only the error: the waypoints collected so far are not
            // reported, as the rollback drops them.
            ImportOutcome failed;
            failed.error = saved.error();
            return failed;
        }
        // The group travels with its waypoints; a group the caller named is the caller's to queue.
        if (!outcome_.waypoints.empty()) {
            // Reached only after a successful save; a group the filer made is queued before its
            // waypoints.
            if (!groupGiven_) cloud_.updateObjects(moc_, {group_}, true, true, true);
            std::vector<std::shared_ptr<ManagedObject>> list(outcome_.waypoints.begin(),
                                                             outcome_.waypoints.end());
            cloud_.updateObjects(moc_, list, true, true, true);
        }
        return outcome_;
    }

  private:
    std::shared_ptr<ManagedObjectContext> moc_;
    std::string fileName_;
    std::shared_ptr<WaypointGroup> group_;
    CloudUploader& cloud_;
    bool groupGiven_;
    ImportOutcome outcome_;
};

} // namespace

ImportOutcome CsvWaypointImport::importCsvFileText(std::string_view text,
                                                   const std::shared_ptr<ManagedObjectContext>& moc,
                                                   const std::string& fileName,
                                                   std::shared_ptr<WaypointGroup> group,
                                                   CloudUploader& cloud) {
    // Undo registration stays off while bulk lives, which covers the row walk and the save in
    // finish().
    ManagedObjectContext::UndoRegistrationDisabled bulk(*moc);
    WaypointFiler filer(moc, fileName, std::move(group), cloud);
    // One timestamp for the whole file: every row whose date is missing or unreadable gets this
    // same date.
    const Date importDate = Clock::shared()->now();
    auto& datums = DatumManager::shared();
    bool first = true, ownLayout = false, utmLayout = false;
    CsvSplitter::forEachRow(detail::withoutByteOrderMark(text), [&](const CsvSplitter::Row& row) {
        // Only the first row decides the layout. "Date,Name,UTM Zone (North/South),..." selects
        // the UTM layout and "Date,Name,Latitude,..." the own decimal layout. Any other first row,
        // an empty one included, selects the plain layout, which expects no header.
        if (first) {
            ownLayout = !row.empty() && row[0] == "Date";
            utmLayout = ownLayout && row.size() > 2 && row[2] == "UTM Zone (North/South)";
            first = false;
        }
        if (utmLayout) {
            // The UTM layout of the waypoint export: date, name, zone, easting, northing, altitude,
            // notes; the header row reads as no position.
            if (row.size() < 5) return true;
            const auto position = detail::utmCsvPosition(row[2], row[3], row[4]);
            if (!position) return true;
            // The altitude is nullopt both when the column is missing and when it does not read as
            // a number.
            const auto altitude = row.size() > 5 ? CsvValue::number(row[5]) : std::nullopt;
            const Date date = detail::parseCsvDate(row[0], true).value_or(importDate);
            // UTM positions are used as converted, without the datum shift that the decimal
            // layouts get below.
            if (!onTheGlobe(position->latitude, position->longitude, altitude) || !PointCheck::dateOk(date)) {
                filer.skip();
                return true;
            }
            auto waypoint = filer.add(position->latitude, position->longitude);
            waypoint->setDate(date);
            waypoint->setName(row[1].empty()
                                  ? localizedStringWithFormat("Waypoint %d", static_cast<int>(filer.count()))
                                  : row[1]);
            if (row.size() > 5) waypoint->setAltitude(altitude);
            if (row.size() > 6) waypoint->setNotes(row[6]);
            return true;
        }
        // Field numbers of the two layouts.
        const std::size_t latitudeField = ownLayout ? 2 : 0, longitudeField = ownLayout ? 3 : 1;
        // The own-layout row "d,Hut,46.5,7.9,2100,x" and the plain row "46.5,7.9,Hut,2100,x" give
        // the same waypoint. The own layout reads latitude from field 2 and altitude from field 4;
        // the plain layout reads fields 0, 1, 2 and 3.
        const std::size_t nameField = ownLayout ? 1 : 2, altitudeField = ownLayout ? 4 : 3;
        const std::size_t notesField = ownLayout ? 5 : 4;
        const auto latitudeText = fieldAt(row, latitudeField), longitudeText = fieldAt(row, longitudeField);
        // A row too short to hold both coordinates is passed over without being counted as
        // skipped.
        if (!latitudeText || !longitudeText) return true;
        const auto latitude = CsvValue::number(*latitudeText), longitude = CsvValue::number(*longitudeText);
        // A header row has no numbers there, and is no point to count.
        if (!latitude || !longitude) return true;
        const auto altitudeText = fieldAt(row, altitudeField);
        // An altitude column that is present but not numeric gives nullopt, which is still stored
        // below and leaves the altitude unset.
        const auto altitude = altitudeText ? CsvValue::number(*altitudeText) : std::nullopt;
        // A date that does not read leaves the import's date, so every waypoint has one.
        Date date = importDate;
        // Only the own layout has a date column; in the plain layout every waypoint takes the
        // import's date.
        if (ownLayout) date = detail::parseCsvDate(fieldAt(row, 0).value_or(""), true).value_or(importDate);
        // The globe check runs on the coordinates as read, on the user's selected datum, before
        // the shift to the stored datum.
        if (!onTheGlobe(*latitude, *longitude, altitude) || !PointCheck::dateOk(date)) {
            filer.skip();
            return true;
        }

        // Both stored values are computed from the pair as read, since a datum shift moves
        // latitude and longitude together.
        const double storedLatitude = datums.defaultLatitudeFromSelectedLat(*latitude, *longitude);
        const double storedLongitude = datums.defaultLongitudeFromSelectedLat(*latitude, *longitude);
        auto waypoint = filer.add(storedLatitude, storedLongitude);
        waypoint->setDate(date);
        const auto name = fieldAt(row, nameField);
        if (name && !name->empty())
            waypoint->setName(std::string(*name));
        else
            waypoint->setName(localizedStringWithFormat("Waypoint %d", static_cast<int>(filer.count())));
        if (altitudeText) waypoint->setAltitude(altitude);
        // Notes are set whenever the column exists, even when it is empty.
        if (const auto notes = fieldAt(row, notesField)) waypoint->setNotes(std::string(*notes));
        return true;
    });
    return filer.finish();
}

ImportOutcome CsvWaypointImport::importUTMCSVFileText(std::string_view text,
                                                      const std::shared_ptr<ManagedObjectContext>& moc,
                                                      const std::string& fileName,
                                                      std::shared_ptr<WaypointGroup> group, std::int64_t zone,
                                                      std::int64_t hemisphere, CloudUploader& cloud) {
    // A zone outside 1..60 refuses the whole file before any row is read; the outcome holds only
    // the error.
    if (zone < 1 || zone > 60) {
        ImportOutcome refused;
        refused.error = Error("UTM zone " + std::to_string(zone) + " is not a zone (1 to 60)", fileName);
        return refused;
    }
    ManagedObjectContext::UndoRegistrationDisabled bulk(*moc);
    WaypointFiler filer(moc, fileName, std::move(group), cloud);
    const Date importDate = Clock::shared()->now();
    // Any nonzero hemisphere counts as south, so 2 and -1 both give 1.
    const int south = hemisphere != 0 ? 1 : 0;
    CsvSplitter::forEachRow(detail::withoutByteOrderMark(text), [&](const CsvSplitter::Row& row) {
        // All five columns are needed: name, northing, easting, altitude and notes.
        if (row.size() < 5) return true;
        // A header row or a damaged one has no numbers where the grid position stands.
        const auto northing = CsvValue::number(row[1]), easting = CsvValue::number(row[2]);
        if (!northing || !easting) return true;
        // The converter takes easting before northing, the reverse of the columns' order.
        const auto position = ConvertCoordinates::convertUTMtoDecimalWithZone(static_cast<int>(zone),
                                                                              *easting, *northing, south);
        const auto altitude = CsvValue::number(row[3]);
        // Non-finite conversion results are counted as skipped, the same as positions off the
        // globe.
        if (!std::isfinite(position.latitude) || !std::isfinite(position.longitude) ||
            !onTheGlobe(position.latitude, position.longitude, altitude)) {
            filer.skip();
            return true;
        }
        auto waypoint = filer.add(position.latitude, position.longitude);
        // Every UTM waypoint is dated with the import time, since this layout has no date column.
        waypoint->setDate(importDate);
        // The name is taken as it stands: unlike the decimal reader, an empty name gets no
        // "Waypoint %d" fallback.
        waypoint->setName(row[0]);
        waypoint->setAltitude(altitude);
        waypoint->setNotes(row[4]);
        return true;
    });
    return filer.finish();
}

void CsvWaypointImport::importCsvUrl(const ImportRequest& request,
                                     const std::shared_ptr<ManagedObjectContext>& moc) {
    // The file's stem, its name without the extension, is what the readers receive as fileName.
    const std::string fileName = request.url.stem().string();
    ImportOutcome outcome;
    auto file = detail::readUtf8File(request.url);
    if (!file) {
        outcome = ImportOutcome::failure(file.error());
    } else if (!request.fileInfo && CsvTrackImport::isTrackCsv(file->text)) {
        outcome = CsvTrackImport::importCsvTrackText(file->text, moc, fileName, request.trackFolder,
                                                     *request.cloud);
    } else {
        const auto& info = request.fileInfo;
        outcome = info ? importUTMCSVFileText(file->text, moc, fileName, request.waypointGroup, info->utmZone,
                                              info->utmHemisphere, *request.cloud)
                       : importCsvFileText(file->text, moc, fileName, request.waypointGroup, *request.cloud);
        // An error from the reader wins: the message about undecoded text is added only when the
        // reader reported none.
        if (!file->decoded && !outcome.error)
            outcome.error = Error("the file is not UTF-8 text, nothing was imported", request.url.string());
    }
    // Called on every path, a read failure included, so each request gets its ending.
    ImportEnding::end(request, std::move(outcome), fileName, *moc);
}

} // namespace velmora
