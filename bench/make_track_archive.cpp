// Writes the track archive of one recorded track with N course points (every one of the sixteen
// values set, as a recording sets them) and N/10 speed and altitude samples, for the bulk-path
// comparison (compare_bulk_paths.py). The points go into a scratch store through the bulk
// insert path and out through the streaming archive writer.
//
//     make_track_archive N OUTPUT.bin

#include "Platform/Home.hpp"
#include "VelmoraKit/model/Track.hpp"
#include "VelmoraKit/records/TrackObject.hpp"
#include "VelmoraKit/store/PersistentContainer.hpp"
#include "VelmoraKit/store/PointBatchWriter.hpp"
#include "VelmoraKit/store/StoreContext.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

using namespace velmora;

// Exits 2 on a wrong argument count, 1 on any store, writer or archive failure, and 0 once the
// archive is written.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s N OUTPUT.bin\n", argv[0]);
        return 2;
    }
    // atoll yields 0 for text that is not a number, which writes a track with no points and no
    // samples.
    const long long count = std::atoll(argv[1]);
    const std::filesystem::path output = argv[2];
    // The scratch store is named after the process id, so runs at the same time use separate
    // folders.
    const auto scratch =
        std::filesystem::temp_directory_path() / ("velmora-archive-" + std::to_string(::getpid()));
    std::filesystem::create_directories(scratch);
    // Carries the archive failure out of the block, so that the container is closed before the
    // scratch folder is removed.
    int status = 0;
    {
        PersistentContainer container("Velmora", scratch / "Velmora.sqlite", nullptr);
        if (auto loaded = container.loadPersistentStores(); !loaded) {
            std::fprintf(stderr, "%s\n", loaded.error().describe().c_str());
            return 1;
        }
        auto& context = *container.viewContext();
        auto track = context.insertNewObject<Track>();
        // The count is zero-padded to twelve digits, so 5000 ends the ID in 000000005000 and each
        // N gives its own ID.
        track->setUniqueID(std::string("B0B0B0B0-0000-4000-8000-") +
                           std::string(12 - std::to_string(count).size(), '0') + std::to_string(count));
        track->setName("Bench " + std::to_string(count));
        track->setDate(Date::fromTimeIntervalSince1970(1.7e9));
        track->setType(std::string("Hiking"));
        // Time and distance match the last point: one second and 1.4 metres per point, as
        // timeElapsed and distance below use.
        track->setTime(static_cast<double>(count));
        track->setDistance(1.4 * static_cast<double>(count));
        // The writer is bound to the track's primary key, so every point it adds belongs to this
        // track.
        auto writer = PointBatchWriter::open(container.persistentStore(), Track::entity(),
                                             track->objectID().primaryKey);
        if (!writer) {
            std::fprintf(stderr, "%s\n", writer.error().describe().c_str());
            return 1;
        }
        // Every value is derived from i alone through sin, cos and fmod, so the points vary yet
        // the archive is the same for the same N.
        for (long long i = 0; i < count; ++i) {
            const double t = static_cast<double>(i);
            CoursePointValues p;
            p.date = Date::fromTimeIntervalSince1970(1.7e9 + t);
            p.latitude = 46.5 + 1e-5 * t + 1e-4 * std::sin(t / 50.0);
            p.longitude = 7.5 + 1e-5 * t + 1e-4 * std::cos(t / 70.0);
            p.altitude = 1200.0 + 80.0 * std::sin(t / 900.0);
            // fmod cycles the accuracy between 4 and 10: i = 9 gives 4 + 2 = 6.
            p.horizontalAccuracy = 4.0 + std::fmod(t, 7.0);
            p.verticalAccuracy = 6.0 + std::fmod(t, 5.0);
            p.speed = 1.4 + 0.3 * std::sin(t / 30.0);
            p.averageSpeed = 1.4;
            // The course turns 1.7 degrees per point and wraps at 360: i = 212 gives 360.4, which
            // becomes 0.4.
            p.course = std::fmod(t * 1.7, 360.0);
            p.trueHeading = std::fmod(t * 1.7 + 2.0, 360.0);
            p.magneticHeading = std::fmod(t * 1.7 + 0.5, 360.0);
            p.headingAccuracy = 5.0;
            p.timeElapsed = t;
            p.distance = 1.4 * t;
            p.glideRatio = 0.0;
            p.heartRate = 110.0 + std::fmod(t, 30.0);
            if (auto s = (*writer)->add(p); !s) {
                std::fprintf(stderr, "%s\n", s.error().describe().c_str());
                return 1;
            }
            // One sample per ten points, starting at point 0: N = 25 gives samples at 0, 10 and
            // 20, three in all.
            if (i % 10 == 0) {
                SpeedAltitudePointValues sample;
                sample.date = p.date;
                sample.speed = p.speed;
                sample.altitude = p.altitude;
                if (auto s = (*writer)->add(sample); !s) return 1;
            }
        }
        // The last batch reaches the store before the track's own save (one writer at a time).
        if (auto s = (*writer)->flush(); !s) return 1;
        // commit runs only when the save succeeded, because `||` stops at the first true operand.
        if (auto s = context.save(); !s || !(*writer)->commit(track->objectID().primaryKey)) {
            std::fprintf(stderr, "cannot save the track\n");
            return 1;
        }
        // The archive is written only after the points are committed, so the streaming writer
        // reads all of them from the store.
        if (auto s = TrackObject::writeTrackArchive(context, *track, output); !s) {
            std::fprintf(stderr, "%s\n", s.error().describe().c_str());
            status = 1;
        }
    }
    // Removed only after the block has closed the container and with it the database files in the
    // folder.
    std::filesystem::remove_all(scratch);
    return status;
}
