#include "Velmora/interchange/NmeaTrackImport.hpp"

#include "Platform/Clock.hpp"
#include "Platform/InputFile.hpp"
#include "Platform/Log.hpp"
#include "Velmora/formats/CsvSplitter.hpp"
#include "Velmora/formats/NmeaSentence.hpp"
#include "Velmora/geodesy/CoordinateDistance.hpp"
#include "Velmora/interchange/ImportEnding.hpp"
#include "Velmora/interchange/detail/ImportEntities.hpp"
#include "Velmora/interchange/detail/TextImport.hpp"
#include "VelmoraKit/model/Entities.hpp"
#include "VelmoraKit/model/UniqueID.hpp"
#include "VelmoraKit/records/PointCheck.hpp"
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

// The instant of a fix's date (ddmmyy) and time (hhmmss with an optional fraction) fields, UTC.
// The fraction is kept: receivers sending 5 or 10 fixes a second would otherwise date several
// fixes alike, and only the first of them would be after the fix before.
std::optional<Date> fixDate(std::string_view dateField, std::string_view timeField) {
    return NmeaField::dateTime(dateField, timeField);
}

// The talkers whose position sentences are read: GPS, any mix of systems, Galileo, GLONASS,
// BeiDou. Many current receivers send only "GN" sentences.
bool positionTalker(std::string_view talker) {
    return talker == "GP" || talker == "GN" || talker == "GA" || talker == "GL" || talker == "GB";
}

// The sentence type of field 0 ("$GNRMC" gives "RMC") when its talker is read; empty otherwise.
std::string_view sentenceType(std::string_view address) {
    if (address.size() != 6 || address[0] != '$' || !positionTalker(address.substr(1, 2))) return {};
    return address.substr(3);
}

// False when the line ends in "*HH" that is not the checksum of its body. A line without a
// checksum passes: logs written by programs often carry none.
bool checksumHolds(std::string_view line) {
    if (line.size() < 4 || line[line.size() - 3] != '*') return true;
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    const int high = hex(line[line.size() - 2]), low = hex(line[line.size() - 1]);
    if (high < 0 || low < 0) return true;
    return NmeaSentence::checksumOf(line.substr(1, line.size() - 4)) == high * 16 + low;
}

// The working state of one import.
class NmeaReader : detail::FirstError {
  public:
    NmeaReader(const std::shared_ptr<ManagedObjectContext>& moc, std::string fileName,
               std::shared_ptr<WaypointGroup> group, std::shared_ptr<TrackFolder> folder,
               CloudUploader& cloud, std::function<void(std::uint64_t)> progress)
        : moc_(moc), fileName_(std::move(fileName)), group_(std::move(group)), folder_(std::move(folder)),
          cloud_(cloud), progress_(std::move(progress)) {}

    // Reads one line (without its line break). False once the import has failed.
    bool line(std::string_view text) {
        if (error_) return false;
        if (text.size() > NmeaSentence::kMaxLineLength) {
            overlongLine();
            return true;
        }
        if (!detail::isValidUtf8(text)) {
            return fail(Error("the file is not UTF-8 text, nothing was imported"));
        }
        CsvSplitter::splitLine(text, fields_);
        if (fields_.empty()) return true;
        const std::string_view type = sentenceType(fields_[0]);
        if (type.empty()) return true;
        const bool rmc = type == "RMC" && fields_.size() >= 12;
        const bool gga = type == "GGA" && fields_.size() >= 10;
        const bool wpl = type == "WPL" && fields_.size() >= 6;
        if (!rmc && !gga && !wpl) return true;
        if (!checksumHolds(text)) {
            if (rmc) ++outcome_.skippedFixes;
            return true;
        }
        if (rmc) return fix();
        if (gga) {
            lastAltitude_ = CsvValue::leadingNumber(fields_[9]);
            // A report of no fix voids the fix of its time, sent before or after it.
            if (fields_[6] == "0") {
                voidTime_ = fields_[1];
                if (pending_ && pendingTime_ == voidTime_) {
                    pending_.reset();
                    ++outcome_.skippedFixes;
                }
            }
        } else {
            waypoint();
        }
        return true;
    }

    // A line longer than any sentence: skipped and counted, never held.
    void overlongLine() { ++outcome_.skippedLines; }

    // Ends the import: saves the track, its points and the waypoints, or nothing.
    ImportOutcome finish() {
        if (error_) return failed();
        if (!commitPending()) return failed();
        if (track_) {
            track_->setTime(firstDate_ ? lastDate_->timeIntervalSinceDate(*firstDate_) : 0.0);
            track_->setDistance(totalDistance_);
            for (const auto& record : namedPoints_)
                addNamedPoint(record);
            if (auto flushed = writer_->flush(); !flushed) {
                fail(flushed.error());
                return failed();
            }
        }
        // No fix and no waypoint: nothing to save, and no empty track.
        if (!track_ && outcome_.waypoints.empty()) return outcome_;
        if (auto saved = moc_->save(); !saved) {
            fail(saved.error());
            return failed();
        }
        if (!track_) return outcome_;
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
    // The track is made with its first fix: a log without one makes none.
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

    // Reads an RMC as the fix intake does: only a valid fix (status "A", no mode "N", no report of
    // no fix for its time) with a date, away from 0,0 and after the fix before it is kept. It
    // waits until the next fix, so that a report of no fix sent after it can still void it.
    bool fix() {
        const auto latitude = coordinate(fields_[3], fields_[4], 2, 90.0);
        const auto longitude = coordinate(fields_[5], fields_[6], 3, 180.0);
        if (!latitude || !longitude) {
            ++outcome_.skippedFixes;
            return true;
        }
        const bool modeVoid = fields_.size() > 12 && !fields_[12].empty() && fields_[12][0] == 'N';
        const auto date = fixDate(fields_[9], fields_[1]);
        if (fields_[2] != "A" || modeVoid || fields_[1] == voidTime_ || !date ||
            (*latitude == 0.0 && *longitude == 0.0)) {
            ++outcome_.skippedFixes;
            return true;
        }
        if (!PointCheck::plausible(latitude, longitude, lastAltitude_, date)) {
            ++outcome_.skippedPoints;
            return true;
        }
        if (!commitPending()) return false;
        // The fix before: the one waiting, else the last one stored.
        if (previousDate_ && !(*date > *previousDate_)) {
            ++outcome_.skippedFixes;
            return true;
        }
        CoursePointValues point;
        point.date = *date;
        point.trueHeading = CsvValue::leadingNumber(fields_[8]);
        point.speed = CsvValue::leadingNumber(fields_[7]) * kMetresPerSecondPerKnot;
        point.altitude = lastAltitude_;
        point.latitude = *latitude;
        point.longitude = *longitude;
        pending_ = point;
        pendingTime_ = fields_[1];
        return true;
    }

    // Stores the waiting fix with its distance, elapsed time and speed.
    bool commitPending() {
        if (!pending_) return true;
        CoursePointValues point = *pending_;
        pending_.reset();
        if (!track_ && !makeTrack()) return false;
        const Date date = *point.date;
        const double latitude = *point.latitude, longitude = *point.longitude;
        double speed = *point.speed;
        if (!track_->date()) track_->setDate(date);
        if (!firstDate_) firstDate_ = date;
        lastDate_ = date;
        // A previous position on the equator stands for none, so the step from it is 0.
        if (previousLatitude_ == 0.0) {
            previousLatitude_ = latitude;
            previousLongitude_ = longitude;
        }
        const double step = CoordinateDistance::getDistanceFromLat(latitude, longitude, previousLatitude_,
                                                                   previousLongitude_);
        if (!previousDate_) {
            speed = 0;
        } else {
            const double dt = date.timeIntervalSinceDate(*previousDate_);
            elapsed_ += dt;
            point.timeElapsed = elapsed_;
            window_.push_back(step / dt);
            if (window_.size() > kSpeedWindow) window_.pop_front();
            const double average =
                std::accumulate(window_.begin(), window_.end(), 0.0) / static_cast<double>(window_.size());
            if (speed == 0) speed = average;
            point.averageSpeed = average;
        }
        point.speed = speed;
        totalDistance_ += step;
        point.distance = totalDistance_;
        previousLatitude_ = latitude;
        previousLongitude_ = longitude;
        previousDate_ = date;
        if (auto added = writer_->add(point); !added) return fail(added.error());
        return true;
    }

    void waypoint() {
        const auto latitude = coordinate(fields_[1], fields_[2], 2, 90.0);
        const auto longitude = coordinate(fields_[3], fields_[4], 3, 180.0);
        if (!latitude || !longitude) {
            ++outcome_.skippedPoints;
            return;
        }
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

        // Goes on the track at the end, when the log has one.
        namedPoints_.push_back({fields_[5], now, *latitude, *longitude});
    }

    struct NamedPoint {
        std::string name;
        Date date;
        double latitude, longitude; // degrees
    };

    void addNamedPoint(const NamedPoint& record) {
        auto named = moc_->insertNewObject<TrackPoint>();
        named->setName(record.name);
        named->setDate(record.date);
        named->setPosition(0);
        named->setLatitude(record.latitude);
        named->setLongitude(record.longitude);
        named->setIsPreviousWaypoint(false);
        named->setIsWaypoint(false);
        named->setTrack(track_);
        named->setUniqueID(makeUniqueID());
    }

    // Nothing of a failed import stays: not its points, not its objects.
    ImportOutcome failed() { return detail::abandonImport(writer_.get(), *moc_, *error_); }

    std::shared_ptr<ManagedObjectContext> moc_;
    std::string fileName_;
    std::shared_ptr<WaypointGroup> group_;
    std::shared_ptr<TrackFolder> folder_;
    CloudUploader& cloud_;
    std::function<void(std::uint64_t)> progress_;

    CsvSplitter::Row fields_;
    std::shared_ptr<Track> track_;
    std::unique_ptr<PointBatchWriter> writer_;
    std::vector<NamedPoint> namedPoints_;
    ImportOutcome outcome_;

    std::optional<CoursePointValues> pending_; // the last fix read, not yet stored
    std::string pendingTime_, voidTime_;       // time fields of that fix and of the last no-fix report
    double lastAltitude_ = 0;                  // metres
    double previousLatitude_ = 0;              // degrees
    double previousLongitude_ = 0;             // degrees
    double totalDistance_ = 0;                 // metres
    double elapsed_ = 0;                       // seconds
    std::deque<double> window_;                // metres per second
    std::optional<Date> firstDate_, lastDate_, previousDate_;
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

// Streams the file's lines into `reader` in pieces of a fixed size. A line is held only while it
// can still be a sentence: past that it is skipped and counted, so memory does not grow with the
// file, however long its lines.
Status readLines(const std::filesystem::path& url, NmeaReader& reader) {
    if (auto s = InputFile::checkRegular(url); !s) return s;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(url.c_str(), "rb"));
    if (!file) return Error("cannot open the file", url.string());
    constexpr std::size_t kPiece = 1 << 20;
    std::vector<char> buffer(kPiece);
    std::string line; // the line being read, up to one sentence long
    line.reserve(NmeaSentence::kMaxLineLength + 1);
    bool overlong = false;
    // Hands the finished line on; false when the import has failed.
    auto endLine = [&]() {
        bool going = true;
        if (overlong)
            reader.overlongLine();
        else if (!line.empty())
            going = reader.line(line);
        line.clear();
        overlong = false;
        return going;
    };
    while (true) {
        const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file.get());
        if (got == 0) break;
        const std::string_view piece(buffer.data(), got);
        std::size_t at = 0;
        while (at < piece.size()) {
            const auto lineBreak = piece.find_first_of("\r\n", at);
            const auto end = lineBreak == std::string_view::npos ? piece.size() : lineBreak;
            if (!overlong) {
                if (line.size() + (end - at) > NmeaSentence::kMaxLineLength) {
                    overlong = true;
                    line.clear();
                } else {
                    line.append(piece.substr(at, end - at));
                }
            }
            if (lineBreak == std::string_view::npos) break;
            if (!endLine()) return Status::success();
            at = lineBreak + 1;
        }
    }
    if (std::ferror(file.get())) return Error("cannot read the file", url.string());
    (void)endLine();
    return Status::success();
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

void NmeaTrackImport::importNmeaUrl(const ImportRequest& request,
                                    const std::shared_ptr<ManagedObjectContext>& moc) {
    const std::string fileName = request.url.stem().string();
    ManagedObjectContext::UndoRegistrationDisabled bulk(*moc);
    NmeaReader reader(moc, fileName, request.waypointGroup, request.trackFolder, *request.cloud,
                      request.progress);
    auto read = readLines(request.url, reader);
    ImportOutcome outcome = read ? reader.finish() : reader.abandon(read.error());
    if (outcome.error && outcome.error->file.empty()) outcome.error->file = request.url.string();
    ImportEnding::end(request, std::move(outcome), fileName, *moc);
}

} // namespace velmora
