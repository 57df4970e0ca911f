#include "Velmora/interchange/CsvWaypointImport.hpp"

#include "Platform/Clock.hpp"
#include "Platform/DateFormat.hpp"
#include "Platform/Log.hpp"
#include "Platform/StringFormat.hpp"
#include "Platform/TimeZone.hpp"
#include "Velmora/geodesy/ConvertCoordinates.hpp"
#include "Velmora/geodesy/DatumManager.hpp"
#include "Velmora/interchange/CsvSplitter.hpp"
#include "Velmora/interchange/detail/TextImport.hpp"
#include "VelmoraKit/model/Entities.hpp"
#include "VelmoraKit/model/UniqueID.hpp"

#include <cmath>

namespace velmora {

namespace {

bool onTheGlobe(double latitude, double longitude) {
    return latitude > -90.0 && latitude < 90.0 && longitude > -180.0 && longitude < 180.0;
}

int digitsAt(std::string_view text, std::size_t at, std::size_t count) {
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (i >= text.size() || text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// "yyyy-MM-dd HH:mm:ss.SS" as wall-clock time in the device's zone (the fraction may have any
// number of digits or be left out).
std::optional<Date> parseLocalDate(std::string_view text) {
    if (text.size() < 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' ||
        text[16] != ':')
        return std::nullopt;
    const int year = digitsAt(text, 0, 4), month = digitsAt(text, 5, 2), day = digitsAt(text, 8, 2);
    const int hour = digitsAt(text, 11, 2), minute = digitsAt(text, 14, 2), second = digitsAt(text, 17, 2);
    if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 60)
        return std::nullopt;
    double fraction = 0;
    if (text.size() > 19) {
        if (text[19] != '.' || text.size() == 20) return std::nullopt;
        double scale = 0.1;
        for (std::size_t i = 20; i < text.size(); ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            fraction += (text[i] - '0') * scale;
            scale /= 10;
        }
    }
    const double wall = static_cast<double>(DateFormat::daysFromCivil(year, static_cast<unsigned>(month),
                                                                      static_cast<unsigned>(day))) *
                            86400.0 +
                        hour * 3600.0 + minute * 60.0 + second + fraction;
    // The zone's offset at the instant itself: guessed from the wall time, then corrected once,
    // which settles it except inside the hour a clock change skips.
    const auto zone = TimeZone::shared();
    int offset = zone->secondsFromGMTForDate(Date::fromTimeIntervalSince1970(wall));
    offset = zone->secondsFromGMTForDate(Date::fromTimeIntervalSince1970(wall - offset));
    return Date::fromTimeIntervalSince1970(wall - offset);
}

std::optional<std::string_view> fieldAt(const CsvSplitter::Row& row, std::size_t index) {
    if (index >= row.size()) return std::nullopt;
    return std::string_view(row[index]);
}

// Collects the waypoints of one file into one group, and saves them all or nothing.
class WaypointFiler {
  public:
    WaypointFiler(const std::shared_ptr<ManagedObjectContext>& moc, std::string fileName,
                  std::shared_ptr<WaypointGroup> group, CloudUploader& cloud)
        : moc_(moc), fileName_(std::move(fileName)), group_(std::move(group)), cloud_(cloud),
          groupGiven_(group_ != nullptr) {}

    std::shared_ptr<Waypoint> add(double latitude, double longitude) {
        if (!group_) group_ = detail::makeWaypointGroup(*moc_, fileName_);
        auto waypoint = moc_->insertNewObject<Waypoint>();
        waypoint->setLatitude(latitude);
        waypoint->setLongitude(longitude);
        waypoint->setUniqueID(makeUniqueID());
        waypoint->setPosition(group_->waypointCount());
        waypoint->setGroup(group_);
        outcome_.waypoints.push_back(waypoint);
        return waypoint;
    }
    std::size_t count() const { return outcome_.waypoints.size(); }

    ImportOutcome finish() {
        if (auto saved = moc_->save(); !saved) {
            // Half a file must not reach the store with some later save.
            Log::error("import error {}", saved.error().describe());
            moc_->rollback();
            ImportOutcome failed;
            failed.error = saved.error();
            return failed;
        }
        // The group travels with its waypoints; a group the caller named is the caller's to queue.
        if (!outcome_.waypoints.empty()) {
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
    ManagedObjectContext::UndoRegistrationDisabled bulk(*moc);
    WaypointFiler filer(moc, fileName, std::move(group), cloud);
    const Date importDate = Clock::shared()->now();
    auto& datums = DatumManager::shared();
    bool first = true, ownLayout = false;
    CsvSplitter::forEachRow(detail::withoutByteOrderMark(text), [&](const CsvSplitter::Row& row) {
        if (first) {
            ownLayout = !row.empty() && row[0] == "Date";
            first = false;
        }
        // Field numbers of the two layouts.
        const std::size_t latitudeField = ownLayout ? 2 : 0, longitudeField = ownLayout ? 3 : 1;
        const std::size_t nameField = ownLayout ? 1 : 2, altitudeField = ownLayout ? 4 : 3;
        const std::size_t notesField = ownLayout ? 5 : 4;
        const auto latitudeText = fieldAt(row, latitudeField), longitudeText = fieldAt(row, longitudeField);
        if (!latitudeText || !longitudeText) return true;
        const auto latitude = CsvValue::number(*latitudeText), longitude = CsvValue::number(*longitudeText);
        if (!latitude || !longitude || !onTheGlobe(*latitude, *longitude)) return true;

        const double storedLatitude = datums.defaultLatitudeFromSelectedLat(*latitude, *longitude);
        const double storedLongitude = datums.defaultLongitudeFromSelectedLat(*latitude, *longitude);
        auto waypoint = filer.add(storedLatitude, storedLongitude);
        std::optional<Date> date = importDate;
        // A date that does not read leaves the import's date, so every waypoint has one.
        if (ownLayout) date = parseLocalDate(fieldAt(row, 0).value_or("")).value_or(importDate);
        waypoint->setDate(date);
        const auto name = fieldAt(row, nameField);
        if (name && !name->empty())
            waypoint->setName(std::string(*name));
        else
            waypoint->setName(localizedStringWithFormat("Waypoint %d", static_cast<int>(filer.count())));
        if (const auto altitude = fieldAt(row, altitudeField))
            waypoint->setAltitude(CsvValue::number(*altitude));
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
    if (zone < 1 || zone > 60) {
        ImportOutcome refused;
        refused.error = Error("UTM zone " + std::to_string(zone) + " is not a zone (1 to 60)", fileName);
        return refused;
    }
    ManagedObjectContext::UndoRegistrationDisabled bulk(*moc);
    WaypointFiler filer(moc, fileName, std::move(group), cloud);
    const Date importDate = Clock::shared()->now();
    const int south = hemisphere != 0 ? 1 : 0;
    CsvSplitter::forEachRow(detail::withoutByteOrderMark(text), [&](const CsvSplitter::Row& row) {
        if (row.size() < 5) return true;
        // A header row or a damaged one has no numbers where the grid position stands.
        const auto northing = CsvValue::number(row[1]), easting = CsvValue::number(row[2]);
        if (!northing || !easting) return true;
        const auto position = ConvertCoordinates::convertUTMtoDecimalWithZone(static_cast<int>(zone),
                                                                              *easting, *northing, south);
        if (!std::isfinite(position.latitude) || !std::isfinite(position.longitude) ||
            !onTheGlobe(position.latitude, position.longitude))
            return true;
        auto waypoint = filer.add(position.latitude, position.longitude);
        waypoint->setDate(importDate);
        waypoint->setName(row[0]);
        waypoint->setAltitude(CsvValue::number(row[3]));
        waypoint->setNotes(row[4]);
        return true;
    });
    return filer.finish();
}

void CsvWaypointImport::importCsvUrl(const BinaryTrackImport::Request& request,
                                     const std::shared_ptr<ManagedObjectContext>& moc) {
    const std::string fileName = request.url.stem().string();
    ImportOutcome outcome;
    auto file = detail::readUtf8File(request.url);
    if (!file) {
        Log::error("import error {}", file.error().describe());
        outcome.error = file.error();
    } else {
        const auto& info = request.fileInfo;
        outcome = info ? importUTMCSVFileText(file->text, moc, fileName, request.waypointGroup, info->utmZone,
                                              info->utmHemisphere, *request.cloud)
                       : importCsvFileText(file->text, moc, fileName, request.waypointGroup, *request.cloud);
        if (!file->decoded && !outcome.error)
            outcome.error = Error("the file is not UTF-8 text, nothing was imported", request.url.string());
    }
    if (request.showDialog)
        ImportDialog::showDialogForTracks(0, static_cast<long long>(outcome.waypoints.size()), 0, fileName,
                                          request.ui.get());
    if (request.completion) request.completion(outcome);
}

} // namespace velmora
