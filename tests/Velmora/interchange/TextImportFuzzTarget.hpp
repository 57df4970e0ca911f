#pragma once

// The properties every input keeps in the CSV and NMEA readers, for their fuzz targets and the
// ordinary test that replays seeds: nothing crashes, every stored position lies on the globe and
// every number stored is finite. Each check returns an empty text or what broke.

#include "Velmora/formats/CsvSplitter.hpp"
#include "Velmora/interchange/CsvWaypointImport.hpp"
#include "Velmora/interchange/NmeaTrackImport.hpp"
#include "VelmoraKit/model/Entities.hpp"

#include <cmath>
#include <string>
#include <string_view>

namespace velmora::testing {

inline std::string checkPosition(std::optional<double> latitude, std::optional<double> longitude) {
    if (!latitude || !longitude) return "a position without latitude or longitude";
    if (!std::isfinite(*latitude) || std::abs(*latitude) > 90) return "latitude off the globe";
    if (!std::isfinite(*longitude) || std::abs(*longitude) > 180) return "longitude off the globe";
    return {};
}

inline std::string checkCsvImport(std::string_view text, const std::shared_ptr<ManagedObjectContext>& moc) {
    NoCloudUploader cloud;
    // The splitter loses no field text: every byte that is no separator, quote or blank lands in
    // a field, so the fields hold at most the text's bytes.
    std::size_t fieldBytes = 0;
    CsvSplitter::forEachRow(text, [&](const CsvSplitter::Row& row) {
        for (const auto& field : row)
            fieldBytes += field.size();
        return true;
    });
    if (fieldBytes > text.size()) return "fields hold more than the text";
    for (bool utm : {false, true}) {
        const auto outcome = utm ? CsvWaypointImport::importUTMCSVFileText(text, moc, "fuzz", nullptr, 33,
                                                                           text.size() % 2, cloud)
                                 : CsvWaypointImport::importCsvFileText(text, moc, "fuzz", nullptr, cloud);
        for (const auto& waypoint : outcome.waypoints) {
            if (auto broken = checkPosition(waypoint->latitude(), waypoint->longitude()); !broken.empty())
                return broken;
            if (waypoint->altitude() && !std::isfinite(*waypoint->altitude())) return "altitude not finite";
        }
    }
    return {};
}

inline std::string checkNmeaImport(std::string_view text, const std::shared_ptr<ManagedObjectContext>& moc) {
    NoCloudUploader cloud;
    const auto outcome = NmeaTrackImport::importNMEAFileText(text, moc, "fuzz", nullptr, nullptr, cloud);
    for (const auto& waypoint : outcome.waypoints)
        if (auto broken = checkPosition(waypoint->latitude(), waypoint->longitude()); !broken.empty())
            return broken;
    std::string broken;
    for (const auto& track : outcome.tracks) {
        if (!std::isfinite(track->distance().value_or(0)) || !std::isfinite(track->time().value_or(0)))
            return "track totals not finite";
        (void)moc->forEachCoursePoint(*track, [&](const CoursePointValues& p) {
            broken = checkPosition(p.latitude, p.longitude);
            for (const auto& value :
                 {p.speed, p.averageSpeed, p.distance, p.altitude, p.trueHeading, p.timeElapsed})
                if (value && !std::isfinite(*value)) broken = "a course point value not finite";
            return broken.empty();
        });
        if (!broken.empty()) return broken;
    }
    return {};
}

} // namespace velmora::testing
