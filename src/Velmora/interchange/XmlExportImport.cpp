/*
 * Imports the application's XML export into a new Track in the given context. XMLDictionaryReader
 * parses the text, and the entry at xml.Document.Track supplies the track's name, date, distance
 * and time. Its coursepoint, sapoint and waypoint children become CoursePoint, SpeedAltitudePoint
 * and TrackPoint objects tied to the track. The helpers read a child's text as a string, number,
 * ISO 8601 date or latitude/longitude pair. Every object is inserted first and all are saved
 * together at the end, with a rollback when the save fails.
 */
#include "Velmora/interchange/XmlExportImport.hpp"

#include "Platform/Clock.hpp"
#include "Platform/DateFormat.hpp"
#include "Platform/Log.hpp"
#include "Velmora/interchange/XMLDictionaryReader.hpp"
#include "VelmoraKit/model/CoursePoint.hpp"
#include "VelmoraKit/model/ManagedObjectContext.hpp"
#include "VelmoraKit/model/SpeedAltitudePoint.hpp"
#include "VelmoraKit/model/Track.hpp"
#include "VelmoraKit/model/TrackFolder.hpp"
#include "VelmoraKit/model/TrackPoint.hpp"
#include "VelmoraKit/model/UniqueID.hpp"
#include "VelmoraKit/records/PointCheck.hpp"

#include <charconv>
#include <optional>

namespace velmora {

namespace {

// A key naming an element with children, or a repeated element, gives a dictionary or an array,
// and so null.
const std::string* textAt(const Value& entry, std::string_view key) {
    const Value* value = XMLDictionaryReader::valueAtPath(entry, key);
    return value ? value->ifString() : nullptr;
}

std::optional<double> numberAt(const Value& entry, std::string_view key) {
    const auto* text = textAt(entry, key);
    if (!text) return std::nullopt;
    // from_chars does not skip whitespace, so leading blanks are skipped here. Trailing text is
    // ignored: " 12.5 m" reads as 12.5.
    const auto first = text->find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::nullopt;
    double value = 0;
    const char* begin = text->data() + first;
    const auto [end, error] = std::from_chars(begin, text->data() + text->size(), value);
    if (error != std::errc() || end == begin) return std::nullopt;
    return value;
}

std::optional<Date> dateAt(const Value& entry, std::string_view key) {
    const auto* text = textAt(entry, key);
    return text ? DateFormat::parseISO8601(*text) : std::nullopt;
}

// "latitude,longitude".
std::optional<std::pair<double, double>> coordinateAt(const Value& entry) {
    const auto* text = textAt(entry, "coordinate");
    if (!text) return std::nullopt;
    const auto comma = text->find(',');
    if (comma == std::string::npos) return std::nullopt;
    double latitude = 0, longitude = 0;
    // Each half is parsed exactly where it starts: "47.1,8.5" gives (47.1, 8.5), but "47.1, 8.5"
    // fails on the space. Text after the longitude is ignored.
    const auto [a, e1] = std::from_chars(text->data(), text->data() + comma, latitude);
    const auto [b, e2] = std::from_chars(text->data() + comma + 1, text->data() + text->size(), longitude);
    if (e1 != std::errc() || e2 != std::errc()) return std::nullopt;
    return std::make_pair(latitude, longitude);
}

} // namespace

Result<std::shared_ptr<Track>> XmlExportImport::importXmlFileText(std::string_view text,
                                                                  ManagedObjectContext& context,
                                                                  const std::string& fileName,
                                                                  std::shared_ptr<TrackFolder> trackFolder) {
    auto parsed = XMLDictionaryReader::dictionaryForXMLString(text);
    if (!parsed) {
        Error error = parsed.error();
        error.file = fileName;
        Log::error("import error {}", error.describe());
        return error;
    }
    const Value& root = *parsed;
    // The root element must be named xml. A repeated Track element yields an array, which fails
    // the dictionary check and is refused.
    const Value* trackEntry = XMLDictionaryReader::valueAtPath(root, "xml.Document.Track");
    if (!trackEntry || !trackEntry->ifDictionary()) {
        Error error("not a Velmora XML export (no xml.Document.Track)", fileName);
        Log::error("import error {}", error.describe());
        return error;
    }

    // The track is inserted before any of its points, so each point can link to it. Nothing is
    // stored until the save at the end.
    auto track = context.insertNewObject<Track>();
    track->setUniqueID(makeUniqueID());
    if (const auto* name = textAt(*trackEntry, "name")) track->setName(*name);
    track->setDate(dateAt(*trackEntry, "date"));
    track->setDistance(numberAt(*trackEntry, "distance"));
    track->setTime(numberAt(*trackEntry, "time"));
    // Without a given folder, a new one is made, named after the file and dated now.
    if (!trackFolder) {
        trackFolder = context.insertNewObject<TrackFolder>();
        trackFolder->setName(fileName);
        trackFolder->setDate(Clock::shared()->now());
        trackFolder->setUniqueID(makeUniqueID());
    }
    track->setTrackFolder(trackFolder);
    // The folder's name is also copied onto the track's own folder field.
    track->setFolder(trackFolder->name());

    // A single coursepoint comes back as a list of one, and none as an empty list.
    for (const Value* entry : XMLDictionaryReader::listAtPath(root, "xml.Document.Track.coursepoint")) {
        CoursePointValues v;
        v.date = dateAt(*entry, "date");
        // A missing or malformed coordinate leaves latitude and longitude at CoursePointValues'
        // defaults, which the plausibility check below then judges.
        if (auto position = coordinateAt(*entry)) {
            v.latitude = position->first;
            v.longitude = position->second;
        }
        v.speed = numberAt(*entry, "speed");
        v.altitude = numberAt(*entry, "altitude");
        v.averageSpeed = numberAt(*entry, "averageSpeed");
        v.horizontalAccuracy = numberAt(*entry, "horizontalAccuracy");
        v.verticalAccuracy = numberAt(*entry, "verticalAccuracy");
        v.course = numberAt(*entry, "course");
        v.trueHeading = numberAt(*entry, "trueHeading");
        v.magneticHeading = numberAt(*entry, "magneticHeading");
        v.headingAccuracy = numberAt(*entry, "headingAccuracy");
        v.distance = numberAt(*entry, "distance");
        v.glideRatio = numberAt(*entry, "glideRatio");
        v.timeElapsed = numberAt(*entry, "timeElapsed");
        v.heartRate = numberAt(*entry, "heartRate");
        // A point that cannot be right is left out, as by every reader.
        if (!PointCheck::plausible(v.latitude, v.longitude, v.altitude, v.date)) continue;
        auto point = context.insertNewObject<CoursePoint>();
        point->setValues(v);
        point->setTrack(track);
    }
    // Speed and altitude samples are taken without any plausibility check, even when every field
    // is absent.
    for (const Value* entry : XMLDictionaryReader::listAtPath(root, "xml.Document.Track.sapoint")) {
        auto sample = context.insertNewObject<SpeedAltitudePoint>();
        sample->setDate(dateAt(*entry, "date"));
        sample->setSpeed(numberAt(*entry, "speed"));
        sample->setAltitude(numberAt(*entry, "altitude"));
        sample->setTrack(track);
    }
    for (const Value* entry : XMLDictionaryReader::listAtPath(root, "xml.Document.Track.waypoint")) {
        auto point = context.insertNewObject<TrackPoint>();
        point->setUniqueID(makeUniqueID());
        if (const auto* name = textAt(*entry, "name")) point->setName(*name);
        if (const auto* notes = textAt(*entry, "notes")) point->setNotes(*notes);
        point->setDate(dateAt(*entry, "date"));
        if (auto position = coordinateAt(*entry)) {
            point->setLatitude(position->first);
            point->setLongitude(position->second);
        }
        point->setAltitude(numberAt(*entry, "altitude"));
        // The conversion to an integer truncates toward zero, so a position of 2.9 becomes 2.
        if (auto position = numberAt(*entry, "position"))
            point->setPosition(static_cast<std::int64_t>(*position));
        point->setTrack(track);
    }
    // Rollback discards everything inserted above, including a newly made folder.
    if (auto saved = context.save(); !saved) {
        Log::error("import error {}", saved.error().describe());
        context.rollback();
        return saved.error();
    }
    return track;
}

} // namespace velmora
