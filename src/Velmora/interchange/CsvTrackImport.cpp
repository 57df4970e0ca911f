/*
 * Reads an exported track CSV row by row into one Track. A Reader keeps which section it is in and
 * takes column positions from each header row through Columns. It holds named points in memory and
 * streams accepted course points into a PointBatchWriter, which is opened when the first such
 * point arrives. finish then inserts the named points, flushes the writer, saves the context and
 * commits the batch; an error recorded on the way abandons the import instead. isTrackCsv looks
 * only at the first row to decide whether the text has this layout.
 */
#include "Velmora/interchange/CsvTrackImport.hpp"

#include "Platform/Log.hpp"
#include "Platform/StringFormat.hpp"
#include "Velmora/formats/CsvSplitter.hpp"
#include "Velmora/geodesy/CoordinateDistance.hpp"
#include "Velmora/geodesy/DatumManager.hpp"
#include "Velmora/interchange/detail/ImportEntities.hpp"
#include "Velmora/interchange/detail/TextImport.hpp"
#include "VelmoraKit/model/Entities.hpp"
#include "VelmoraKit/model/UniqueID.hpp"
#include "VelmoraKit/records/PointCheck.hpp"
#include "VelmoraKit/store/PointBatchWriter.hpp"
#include "VelmoraKit/store/StoreContext.hpp"

#include <map>

namespace velmora {

namespace {

// Both the first cell of the course points' header and the title of each course point's date
// column.
constexpr std::string_view kTrackDate = "Date(GMT)";
// The presence of this title in a header row switches position reading to UTM for the rows under
// it.
constexpr std::string_view kUtmZone = "UTM Zone (North/South)";

// Column numbers by title, read from a header row.
class Columns {
  public:
    // emplace keeps the first index for a title, so a repeated title reads from its leftmost
    // column.
    explicit Columns(const CsvSplitter::Row& header) {
        for (std::size_t i = 0; i < header.size(); ++i)
            index_.emplace(header[i], i);
    }
    bool has(std::string_view title) const { return index_.count(std::string(title)) > 0; }
    // Empty when the header lacks the title or the row is too short to reach that column, so
    // ragged rows read as missing values.
    std::optional<std::string_view> text(const CsvSplitter::Row& row, std::string_view title) const {
        const auto found = index_.find(std::string(title));
        if (found == index_.end() || found->second >= row.size()) return std::nullopt;
        return std::string_view(row[found->second]);
    }
    std::optional<double> number(const CsvSplitter::Row& row, std::string_view title) const {
        const auto field = text(row, title);
        return field ? CsvValue::number(*field) : std::nullopt;
    }
    // The position of a row, on WGS 84: decimal columns on the selected datum, or UTM columns.
    std::optional<GeoCoordinate> position(const CsvSplitter::Row& row, std::string_view latitudeTitle,
                                          std::string_view longitudeTitle, std::string_view eastingTitle,
                                          std::string_view northingTitle) const {
        // With a zone column in the header every row is read as UTM; a row missing any of the
        // three cells has no position.
        if (has(kUtmZone)) {
            const auto zone = text(row, kUtmZone), easting = text(row, eastingTitle),
                       northing = text(row, northingTitle);
            if (!zone || !easting || !northing) return std::nullopt;
            return detail::utmCsvPosition(*zone, *easting, *northing);
        }
        const auto latitude = number(row, latitudeTitle), longitude = number(row, longitudeTitle);
        if (!latitude || !longitude) return std::nullopt;
        // Implausible values skip the datum shift and are returned as they are, for the caller's
        // PointCheck to judge and count.
        if (!PointCheck::plausible(latitude, longitude)) return GeoCoordinate{*latitude, *longitude};
        return DatumManager::shared().defaultFromSelected({*latitude, *longitude});
    }

  private:
    std::map<std::string, std::size_t, std::less<>> index_;
};

// Holds one import's state across rows: the section and header in force, the named points waiting
// for a track, the track and its writer once made, and the running distance and dates.
class Reader : detail::FirstError {
  public:
    Reader(const std::shared_ptr<ManagedObjectContext>& moc, std::string fileName,
           std::shared_ptr<TrackFolder> folder, CloudUploader& cloud)
        : moc_(moc), fileName_(std::move(fileName)), folder_(std::move(folder)), cloud_(cloud) {}

    // Returning false ends the walk, which happens only once an error is recorded. A section title
    // clears the header, so data rows are ignored until its header row arrives; a Date(GMT) header
    // switches to the track section even without a Track title.
    bool row(const CsvSplitter::Row& row) {
        if (error_) return false;
        if (row.empty()) return true;
        if (row.size() == 1 && row[0] == Localization::localized("Waypoints")) {
            section_ = Section::NamedPoints;
            columns_.reset();
            return true;
        }
        if (row.size() == 1 && row[0] == Localization::localized("Track")) {
            section_ = Section::Track;
            columns_.reset();
            return true;
        }
        if (row[0] == kTrackDate) {
            section_ = Section::Track;
            columns_.emplace(row);
            return true;
        }
        if (section_ == Section::NamedPoints && row[0] == "Date") {
            columns_.emplace(row);
            return true;
        }
        // Rows before any header, or after a title but before its header, are skipped.
        if (!columns_) return true;
        if (section_ == Section::NamedPoints) namedPoint(row);
        if (section_ == Section::Track) return coursePoint(row);
        return true;
    }

    // Named points are inserted only here, because they need the track as owner. Buffered course
    // points are flushed before the one save, and a failed commit after a successful save is only
    // logged.
    ImportOutcome finish() {
        if (error_) return failed();
        if (!track_) {
            // Named points without a line make no track.
            ImportOutcome outcome;
            // The held named points are discarded; only the count of rejected points is reported.
            outcome.skippedPoints = skipped_;
            return outcome;
        }
        // The track's distance is the last accepted point's distance, and its time is the span
        // from the first to the last accepted date, which is 0 for a single point.
        track_->setDistance(distance_);
        track_->setTime(firstDate_ && lastDate_ ? lastDate_->timeIntervalSinceDate(*firstDate_) : 0.0);
        std::int64_t position = 0;
        // Positions run 0, 1, 2… in file order, and each point gets a fresh unique ID.
        for (auto& record : named_) {
            auto point = moc_->insertNewObject<TrackPoint>();
            point->setLatitude(record.latitude);
            point->setLongitude(record.longitude);
            point->setAltitude(record.altitude);
            point->setDate(record.date);
            point->setName(record.name);
            point->setNotes(record.notes);
            point->setUniqueID(makeUniqueID());
            point->setPosition(position++);
            point->setTrack(track_);
            outcome_.trackPoints.push_back(point);
        }
        if (auto flushed = writer_->flush(); !flushed) return fail(flushed.error()), failed();
        if (auto saved = moc_->save(); !saved) return fail(saved.error()), failed();
        if (auto committed = writer_->commit(track_->objectID().primaryKey); !committed)
            Log::error("import error {}", committed.error().describe());
        cloud_.updateObjects(moc_, {track_}, true, true, true);
        outcome_.tracks.push_back(track_);
        outcome_.skippedPoints = skipped_;
        return std::move(outcome_);
    }

  private:
    enum class Section { None, NamedPoints, Track };
    struct NamedPoint {
        double latitude, longitude; // degrees, WGS 84
        std::optional<double> altitude;
        std::optional<Date> date;
        std::string name, notes;
    };

    // Rows without a readable position are dropped without being counted, while implausible ones
    // add to skipped_. The date is optional here, unlike for course points.
    void namedPoint(const CsvSplitter::Row& row) {
        const auto position = columns_->position(row, "Latitude", "Longitude", "Easting (m)", "Northing (m)");
        if (!position) return;
        NamedPoint record{position->latitude,
                          position->longitude,
                          columns_->number(row, "Altitude (m)"),
                          detail::parseCsvDate(columns_->text(row, "Date").value_or(""), false),
                          std::string(columns_->text(row, "Name").value_or("")),
                          std::string(columns_->text(row, "Notes").value_or(""))};
        if (!PointCheck::plausible(record.latitude, record.longitude, record.altitude, record.date)) {
            ++skipped_;
            return;
        }
        named_.push_back(std::move(record));
    }

    // Returns false only when making the track or adding to the writer fails; bad rows are skipped
    // and the walk goes on.
    bool coursePoint(const CsvSplitter::Row& row) {
        const auto position = columns_->position(row, "Latitude", "Longitude", "Easting (m)", "Northing (m)");
        if (!position) return true;
        CoursePointValues point;
        point.latitude = position->latitude;
        point.longitude = position->longitude;
        point.date = detail::parseCsvDate(columns_->text(row, kTrackDate).value_or(""), false);
        point.altitude = columns_->number(row, "Altitude(m)");
        // A course point without a date is rejected and counted like an implausible one.
        if (!point.date ||
            !PointCheck::plausible(point.latitude, point.longitude, point.altitude, point.date)) {
            ++skipped_;
            return true;
        }
        point.timeElapsed = columns_->number(row, "Time(sec)");
        point.horizontalAccuracy = columns_->number(row, "Horizontal Accuracy(m)");
        point.verticalAccuracy = columns_->number(row, "Vertical Accuracy(m)");
        point.speed = columns_->number(row, "Speed(m/s)");
        point.averageSpeed = columns_->number(row, "Average Speed(m/s)");
        point.course = columns_->number(row, "Course(deg)");
        point.trueHeading = columns_->number(row, "True Heading(deg)");
        point.magneticHeading = columns_->number(row, "Magnetic Heading(deg)");
        point.headingAccuracy = columns_->number(row, "Heading Accuracy(deg)");
        point.glideRatio = columns_->number(row, "Glide Ratio");
        point.heartRate = columns_->number(row, "Heart Rate (bpm)");
        // The distance written with each point is the track's own; without it, it is measured.
        if (previous_)
            measured_ += CoordinateDistance::getDistanceFromLat(position->latitude, position->longitude,
                                                                previous_->latitude, previous_->longitude);
        previous_ = position;
        // previous_ and measured_ advance only over accepted points. Example: accepted points 100
        // m apart in a file without a Distance(m) column get distances 0, 100 and 200, and the
        // track gets 200. A row whose Distance(m) cell is empty falls back to the measured sum.
        point.distance = columns_->number(row, "Distance(m)").value_or(measured_);
        distance_ = *point.distance;
        // The track and its writer are created by the first accepted course point, so a file with
        // only named points makes neither.
        if (!track_ && !makeTrack()) return false;
        // Only the first accepted point sets the track's date.
        if (!track_->date()) track_->setDate(point.date);
        if (!firstDate_) firstDate_ = point.date;
        lastDate_ = point.date;
        if (auto added = writer_->add(point); !added) return fail(added.error());
        return true;
    }

    // The batch writer works on the persistent store directly, so the context must be a
    // StoreContext. A folder is made from the file name only when the caller gave none, and the
    // file name serves as both the track's name and its type.
    bool makeTrack() {
        auto* store = dynamic_cast<StoreContext*>(moc_.get());
        if (!store) return fail(Error("imports need a context of the store"));
        if (!folder_) folder_ = detail::makeImportFolder(moc_, fileName_, cloud_);
        track_ = moc_->insertNewObject<Track>();
        track_->setTrackFolder(folder_);
        track_->setFolder(folder_->name());
        track_->setName(fileName_);
        track_->setType(fileName_);
        track_->setUniqueID(makeUniqueID());
        auto opened =
            PointBatchWriter::open(store->persistentStore(), Track::entity(), track_->objectID().primaryKey);
        if (!opened) return fail(opened.error());
        writer_ = std::move(*opened);
        return true;
    }

    // writer_ is still null here when the error came before a track existed.
    ImportOutcome failed() { return detail::abandonImport(writer_.get(), *moc_, *error_); }

    std::shared_ptr<ManagedObjectContext> moc_;
    std::string fileName_;
    std::shared_ptr<TrackFolder> folder_;
    CloudUploader& cloud_;
    Section section_ = Section::None;
    std::optional<Columns> columns_;
    std::vector<NamedPoint> named_;
    std::shared_ptr<Track> track_;
    std::unique_ptr<PointBatchWriter> writer_;
    ImportOutcome outcome_;
    std::optional<GeoCoordinate> previous_;
    double measured_ = 0.0, distance_ = 0.0; // metres
    std::optional<Date> firstDate_, lastDate_;
    // Counts points rejected by PointCheck, named and course alike; rows without a position are
    // not counted.
    std::int64_t skipped_ = 0;
};

} // namespace

// The byte order mark is removed, then only the first row is read, since the callback returns
// false after it.
bool CsvTrackImport::isTrackCsv(std::string_view text) {
    bool track = false;
    CsvSplitter::forEachRow(detail::withoutByteOrderMark(text), [&](const CsvSplitter::Row& row) {
        track = !row.empty() &&
                (row[0] == kTrackDate || (row.size() == 1 && row[0] == Localization::localized("Waypoints")));
        return false;
    });
    return track;
}

ImportOutcome CsvTrackImport::importCsvTrackText(std::string_view text,
                                                 const std::shared_ptr<ManagedObjectContext>& moc,
                                                 const std::string& fileName,
                                                 std::shared_ptr<TrackFolder> folder, CloudUploader& cloud) {
    // The guard lives to the end of the function, so undo registration stays off through both the
    // row walk and finish.
    ManagedObjectContext::UndoRegistrationDisabled bulk(*moc);
    Reader reader(moc, fileName, std::move(folder), cloud);
    CsvSplitter::forEachRow(detail::withoutByteOrderMark(text),
                            [&](const CsvSplitter::Row& row) { return reader.row(row); });
    return reader.finish();
}

} // namespace velmora
