#pragma once

#include "Velmora/interchange/ImportRequest.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace velmora {

// The reader of NMEA 0183 logs ("nmea" and "log" files): one Track of the file's RMC fixes, the
// altitude of the latest GGA on each, and a Waypoint (with a named point on the track) for each
// WPL, of the GPS, multi-system, Galileo, GLONASS and BeiDou talkers (GP, GN, GA, GL, GB). Every
// other line - other sentences, other talkers, sentences with too few fields, lines longer than
// a sentence can be - is skipped; a sentence whose "*HH" checksum does not match is skipped, one
// without a checksum is read. A waypoint's name keeps a checksum suffix.
//
// A fix is kept only when the fix intake would take it too: status "A" and no mode "N", no GGA of
// its time reporting no fix, a readable date (UTC, with the fraction of the second; two-digit years
// 80-99 are the 1900s), a position away from 0,0, and a date after the fix kept before it (a second talker's
// fix of the same moment, a receiver's clock going back after a restart). Fixes left out are
// counted in the outcome's `skippedFixes`, overlong lines in `skippedLines`, a fix whose altitude
// cannot be right (PointCheck) in `skippedPoints`. Each fix after the first gets the distance
// travelled, the elapsed time and a speed: the receiver's speed over ground, or when that is 0
// the mean of the last five speeds between fixes.
//
// The track is made with the first fix kept, so a log without one makes no track (its waypoints
// are still stored), and filed in the request's folder or one new folder named after the file;
// it has no name and its type is the file's name. Long logs cost flat memory: the file is read in
// pieces, no line is held past the longest sentence, and the fixes go into the store in batches
// (PointBatchWriter); the track appears whole with the one save at the end, and a failed import
// leaves nothing.
class NmeaTrackImport {
  public:
    // Reads `text` (a whole log) into `moc` and saves. `fileName` is the file's base name.
    static ImportOutcome importNMEAFileText(std::string_view text,
                                            const std::shared_ptr<ManagedObjectContext>& moc,
                                            const std::string& fileName, std::shared_ptr<WaypointGroup> group,
                                            std::shared_ptr<TrackFolder> folder, CloudUploader& cloud);

    // The import of a "nmea" or "log" file, streamed from disk. A file that is not UTF-8 text
    // imports nothing and the completion hears why. Shows the result dialog when asked and
    // calls the completion.
    static void importNmeaUrl(const ImportRequest& request, const std::shared_ptr<ManagedObjectContext>& moc);
};

} // namespace velmora
