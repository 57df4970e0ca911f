#include "Velmora/interchange/NmeaTrackImport.hpp"

#include "Platform/Clock.hpp"
#include "Platform/InputFile.hpp"
#include "Platform/Log.hpp"
#include "Velmora/geodesy/CoordinateDistance.hpp"
#include "Velmora/interchange/CsvSplitter.hpp"
#include "Velmora/interchange/ElevationService.hpp"
#include "Velmora/interchange/NmeaSentence.hpp"
#include "Velmora/interchange/detail/TextImport.hpp"
#include "VelmoraKit/model/Entities.hpp"
#include "VelmoraKit/model/UniqueID.hpp"
#include "VelmoraKit/store/PointBatchWriter.hpp"
#include "VelmoraKit/store/StoreContext.hpp"

#include <cstdio>
#include <deque>
#include <numeric>

namespace velmora {

namespace {

constexpr double kMetresPerSecondPerKnot = 0.514444444;
// Steps between fixes whose speeds are averaged.
constexpr std::size_t kSpeedWindow = 5;

// A latitude (ddmm.mmmm, `degreeDigits` 2) or longitude (dddmm.mmmm, 3): the leading digits
// are whole degrees, the rest minutes. "S" and "W" make it negative. Absent when the field is
// too short to hold the degrees, is no number, or gives a position off the globe.
std::optional<double> coordinate(std::string_view value, std::string_view hemisphere,
                                 std::size_t degreeDigits, double limit) {
    if (value.size() < degreeDigits) return std::nullopt;
    double degrees = 0;
    for (std::size_t i = 0; i < degreeDigits; ++i) {
        if (value[i] < '0' || value[i] > '9') return std::nullopt;
        degrees = degrees * 10 + (value[i] - '0');
    }
    double minutes = 0;
    if (value.size() > degreeDigits) {
        const auto rest = CsvValue::number(value.substr(degreeDigits));
        if (!rest || *rest < 0) return std::nullopt;
        minutes = *rest;
    }
    const double result = degrees + minutes / 60.0;
    if (result > limit) return std::nullopt;
    return hemisphere == "S" || hemisphere == "W" ? -result : result;
}

// The joined date and time fields cut to "ddMMyyHHmmss".
std::optional<Date> fixDate(std::string_view dateField, std::string_view timeField) {
    char joined[12];
    std::size_t n = 0;
    for (std::string_view part : {dateField, timeField})
        for (char c : part)
            if (n < sizeof joined) joined[n++] = c;
    if (n < sizeof joined) return std::nullopt;
    const std::string_view text(joined, sizeof joined);
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    return NmeaField::dateTime(text.substr(0, 6), text.substr(6, 6));
}

// The working state of one import.
class NmeaReader {
  public:
    NmeaReader(const std::shared_ptr<ManagedObjectContext>& moc, std::string fileName,
               std::shared_ptr<WaypointGroup> group, std::shared_ptr<TrackFolder> folder,
               CloudUploader& cloud, std::function<void(std::uint64_t)> progress)
        : moc_(moc), fileName_(std::move(fileName)), group_(std::move(group)), folder_(std::move(folder)),
          cloud_(cloud), progress_(std::move(progress)) {}

    // Reads one line (without its line break). False once the import has failed.
    bool line(std::string_view text) {
        if (error_) return false;
        if (!detail::isValidUtf8(text)) {
            return fail(Error("the file is not UTF-8 text, nothing was imported"));
        }
        CsvSplitter::splitLine(text, fields_);
        if (fields_.empty()) return true;
        if (!track_ && !makeTrack()) return false;
        const std::string& sentence = fields_[0];
        if (sentence == "$GPRMC" && fields_.size() >= 12) return fix();
        if (sentence == "$GPGGA" && fields_.size() >= 10) {
            lastAltitude_ = CsvValue::leadingNumber(fields_[9]);
        } else if (sentence == "$GPWPL" && fields_.size() >= 6) {
            waypoint();
        }
        return true;
    }

    // Ends the import: saves the track, its points and the waypoints, or nothing.
    ImportOutcome finish() {
        if (error_) return failed();
        if (!track_) return outcome_;
        track_->setTime(firstDate_ ? lastDate_->timeIntervalSinceDate(*firstDate_) : 0.0);
        track_->setDistance(totalDistance_);
        if (auto flushed = writer_->flush(); !flushed) {
            fail(flushed.error());
            return failed();
        }
        if (auto saved = moc_->save(); !saved) {
            fail(saved.error());
            return failed();
        }
        if (auto committed = writer_->commit(track_->objectID().primaryKey); !committed)
            Log::error("import error {}", committed.error().describe());
        cloud_.updateObjects(moc_, {track_}, true, true, true);
        outcome_.tracks.push_back(track_);
        return outcome_;
    }

    // Ends an import that could not read its whole file: nothing of it stays.
    ImportOutcome abandon(Error error) {
        fail(std::move(error));
        return failed();
    }

  private:
    bool makeTrack() {
        auto* store = dynamic_cast<StoreContext*>(moc_.get());
        if (!store) return fail(Error("imports need a context of the store"));
        if (!folder_) folder_ = detail::makeImportFolder(moc_, fileName_, cloud_, true);
        track_ = moc_->insertNewObject<Track>();
        track_->setTrackFolder(folder_);
        track_->setFolder(folder_->name());
        track_->setType(fileName_);
        track_->setUniqueID(makeUniqueID());
        auto opened =
            PointBatchWriter::open(store->persistentStore(), Track::entity(), track_->objectID().primaryKey);
        if (!opened) return fail(opened.error());
        writer_ = std::move(*opened);
        writer_->setProgress(progress_);
        return true;
    }

    bool fix() {
        const auto latitude = coordinate(fields_[3], fields_[4], 2, 90.0);
        const auto longitude = coordinate(fields_[5], fields_[6], 3, 180.0);
        if (!latitude || !longitude) return true;

        CoursePointValues point;
        const auto read = fixDate(fields_[9], fields_[1]);
        const Date date = read ? *read
                               : firstDate_.value_or(Clock::shared()->now())
                                     .dateByAddingTimeInterval(static_cast<double>(counter_));
        point.date = date;
        point.trueHeading = CsvValue::leadingNumber(fields_[8]);
        double speed = CsvValue::leadingNumber(fields_[7]) * kMetresPerSecondPerKnot;
        point.altitude = lastAltitude_;
        point.latitude = *latitude;
        point.longitude = *longitude;

        if (!track_->date()) track_->setDate(date);
        if (!firstDate_) firstDate_ = date;
        lastDate_ = date;
        // A previous position on the equator stands for none, so the step from it is 0.
        if (previousLatitude_ == 0.0) {
            previousLatitude_ = *latitude;
            previousLongitude_ = *longitude;
        }
        const double step = CoordinateDistance::getDistanceFromLat(*latitude, *longitude, previousLatitude_,
                                                                   previousLongitude_);
        if (!previousDate_) {
            speed = 0;
        } else {
            const double dt = date.timeIntervalSinceDate(*previousDate_);
            elapsed_ += dt;
            point.timeElapsed = elapsed_;
            if (dt > 0) {
                window_.push_back(step / dt);
                if (window_.size() > kSpeedWindow) window_.pop_front();
                const double average = std::accumulate(window_.begin(), window_.end(), 0.0) /
                                       static_cast<double>(window_.size());
                if (speed == 0) speed = average;
                point.averageSpeed = average;
            } else {
                speed = lastSpeed_;
                point.averageSpeed = lastSpeed_;
            }
        }
        point.speed = speed;
        totalDistance_ += step;
        point.distance = totalDistance_;
        lastSpeed_ = speed;
        previousLatitude_ = *latitude;
        previousLongitude_ = *longitude;
        previousDate_ = date;
        ++counter_;
        if (auto added = writer_->add(point); !added) return fail(added.error());
        return true;
    }

    void waypoint() {
        const auto latitude = coordinate(fields_[1], fields_[2], 2, 90.0);
        const auto longitude = coordinate(fields_[3], fields_[4], 3, 180.0);
        if (!latitude || !longitude) return;
        const Date now = Clock::shared()->now();
        auto waypoint = moc_->insertNewObject<Waypoint>();
        waypoint->setLatitude(*latitude);
        waypoint->setLongitude(*longitude);
        waypoint->setDate(now);
        waypoint->setName(fields_[5]);
        waypoint->setNotes(std::string());
        waypoint->setUniqueID(makeUniqueID());
        if (!group_) group_ = detail::makeWaypointGroup(*moc_, fileName_);
        waypoint->setPosition(group_->waypointCount());
        waypoint->setGroup(group_);
        outcome_.waypoints.push_back(waypoint);

        auto named = moc_->insertNewObject<TrackPoint>();
        named->setName(fields_[5]);
        named->setDate(now);
        named->setPosition(0);
        named->setLatitude(*latitude);
        named->setLongitude(*longitude);
        named->setIsPreviousWaypoint(false);
        named->setIsWaypoint(false);
        named->setTrack(track_);
        named->setUniqueID(makeUniqueID());
    }

    bool fail(Error error) {
        if (!error_) error_ = std::move(error);
        return false;
    }

    // Nothing of a failed import stays: not its points, not its objects.
    ImportOutcome failed() {
        if (writer_) (void)writer_->abandon();
        moc_->rollback();
        Log::error("import error {}", error_->describe());
        ImportOutcome outcome;
        outcome.error = error_;
        return outcome;
    }

    std::shared_ptr<ManagedObjectContext> moc_;
    std::string fileName_;
    std::shared_ptr<WaypointGroup> group_;
    std::shared_ptr<TrackFolder> folder_;
    CloudUploader& cloud_;
    std::function<void(std::uint64_t)> progress_;

    CsvSplitter::Row fields_;
    std::shared_ptr<Track> track_;
    std::unique_ptr<PointBatchWriter> writer_;
    ImportOutcome outcome_;
    std::optional<Error> error_;

    double lastAltitude_ = 0;      // metres
    double previousLatitude_ = 0;  // degrees
    double previousLongitude_ = 0; // degrees
    double totalDistance_ = 0;     // metres
    double elapsed_ = 0;           // seconds
    double lastSpeed_ = 0;         // metres per second
    std::deque<double> window_;    // metres per second
    std::optional<Date> firstDate_, lastDate_, previousDate_;
    std::int64_t counter_ = 0;
};

// Calls `visit` for each line of `text`, without its line break (LF, CRLF or CR).
template <class Visit> bool forEachLine(std::string_view text, Visit&& visit) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n' && text[i] != '\r') continue;
        if (i > start && !visit(text.substr(start, i - start))) return false;
        start = i + 1;
    }
    if (start < text.size()) return visit(text.substr(start));
    return true;
}

// One FILE handle, closed at the end of its scope.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Streams the file's lines into `reader` in pieces of a fixed size, so memory does not grow
// with the file.
Status readLines(const std::filesystem::path& url, NmeaReader& reader) {
    if (auto s = InputFile::checkRegular(url); !s) return s;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(url.c_str(), "rb"));
    if (!file) return Error("cannot open the file", url.string());
    constexpr std::size_t kPiece = 1 << 20;
    std::vector<char> buffer(kPiece);
    std::string carried; // the unfinished line of the previous piece
    while (true) {
        const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file.get());
        if (got == 0) break;
        std::string_view piece(buffer.data(), got);
        const auto lastBreak = piece.find_last_of("\r\n");
        if (lastBreak == std::string_view::npos) {
            carried.append(piece);
            continue;
        }
        std::string_view whole = piece.substr(0, lastBreak + 1);
        if (!carried.empty()) {
            const auto firstBreak = whole.find_first_of("\r\n");
            carried.append(whole.substr(0, firstBreak));
            whole.remove_prefix(firstBreak);
            if (!reader.line(carried)) return Status::success();
            carried.clear();
        }
        if (!forEachLine(whole, [&](std::string_view line) { return reader.line(line); }))
            return Status::success();
        carried.assign(piece.substr(lastBreak + 1));
    }
    if (std::ferror(file.get())) return Error("cannot read the file", url.string());
    if (!carried.empty()) (void)reader.line(carried);
    return Status::success();
}

void report(const BinaryTrackImport::Request& request, const std::string& fileName, ImportOutcome outcome,
            ManagedObjectContext& moc) {
    if (request.showDialog)
        ImportDialog::showDialogForTracks(static_cast<long long>(outcome.tracks.size()),
                                          static_cast<long long>(outcome.waypoints.size()), 0, fileName,
                                          request.ui.get());
    if (auto completed = ElevationService::addElevationToTrackArray(moc, outcome.tracks); !completed)
        outcome.elevationError = completed.error();
    if (request.completion) request.completion(outcome);
}

} // namespace

ImportOutcome NmeaTrackImport::importNMEAFileText(std::string_view text,
                                                  const std::shared_ptr<ManagedObjectContext>& moc,
                                                  const std::string& fileName,
                                                  std::shared_ptr<WaypointGroup> group,
                                                  std::shared_ptr<TrackFolder> folder, CloudUploader& cloud) {
    ManagedObjectContext::UndoRegistrationDisabled bulk(*moc);
    NmeaReader reader(moc, fileName, std::move(group), std::move(folder), cloud, nullptr);
    forEachLine(text, [&](std::string_view line) { return reader.line(line); });
    return reader.finish();
}

void NmeaTrackImport::importNmeaUrl(const BinaryTrackImport::Request& request,
                                    const std::shared_ptr<ManagedObjectContext>& moc) {
    const std::string fileName = request.url.stem().string();
    ManagedObjectContext::UndoRegistrationDisabled bulk(*moc);
    NmeaReader reader(moc, fileName, request.waypointGroup, request.trackFolder, *request.cloud,
                      request.progress);
    auto read = readLines(request.url, reader);
    ImportOutcome outcome = read ? reader.finish() : reader.abandon(read.error());
    if (outcome.error && outcome.error->file.empty()) outcome.error->file = request.url.string();
    report(request, fileName, std::move(outcome), *moc);
}

} // namespace velmora
