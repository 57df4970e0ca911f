// Every GPX, KML and KMZ file of the corpus imports, and for GPX and KML the numbers of tracks,
// points and waypoints agree with gpsbabel, run here as the independent reader, except where our
// readers' rules differ on purpose (the table below says which and why).

#include "Velmora/interchange/ImportFile.hpp"
#include "Velmora/interchange/ImportGPX.hpp"
#include "Velmora/interchange/ImportKML.hpp"
#include "VelmoraKit/records/RecordFixtures.hpp"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <cstdlib>
#include <map>
#include <string>

namespace velmora {
namespace {

struct Counts {
    std::int64_t tracks = 0, points = 0, waypoints = 0;
    // The three counts are compared as a whole through the defaulted equality.
    friend bool operator==(const Counts&, const Counts&) = default;
};

// gtest uses this to print both sides when an EXPECT_EQ on Counts fails.
std::ostream& operator<<(std::ostream& out, const Counts& c) {
    return out << c.tracks << " tracks, " << c.points << " points, " << c.waypoints << " waypoints";
}

// What gpsbabel reads: tracks and routes, their points, waypoints.
std::optional<Counts> gpsbabelCounts(const std::filesystem::path& file, const std::string& format,
                                     const std::filesystem::path& scratch) {
    // gpsbabel's converted copy goes to the scratch folder, named after the input plus .gpx, so
    // each corpus file gets its own output.
    const auto out = scratch / (file.filename().string() + ".gpx");
    const std::string command = "gpsbabel -i " + format + " -f '" + file.string() + "' -o gpx -F '" +
                                out.string() + "' >/dev/null 2>&1";
    // A nonzero exit status from the shell command means no counts; the caller's ASSERT reports
    // that gpsbabel could not read the file.
    if (std::system(command.c_str()) != 0) return std::nullopt;
    pugi::xml_document document;
    if (!document.load_file(out.c_str())) return std::nullopt;
    Counts counts;
    // Only direct children of the root element are counted. trk and rte both count as tracks, and
    // their points are found at any depth through the XPath union of trkpt and rtept.
    for (auto child : document.document_element().children()) {
        const std::string name = child.name();
        if (name == "wpt") ++counts.waypoints;
        if (name != "trk" && name != "rte") continue;
        ++counts.tracks;
        counts.points += static_cast<std::int64_t>(child.select_nodes(".//trkpt | .//rtept").size());
    }
    return counts;
}

// Where our rules differ from gpsbabel's reading, as differences of our counts from its.
struct Difference {
    // The delta is added to gpsbabel's counts to give the counts our readers must produce.
    Counts delta;
    const char* why;
};
const std::map<std::string, Difference>& ruledDifferences() {
    // The function-local static is built once and returned by reference, so the repeated find and
    // end calls work on the same map.
    static const std::map<std::string, Difference> table = {
        {"gpx-xcode-waypoints-only.gpx", {{0, 0, -40}, "a wpt without a child element is not imported"}},
        {"gpx11-garmin-connect-activity.gpx", {{-1, 0, 0}, "an rte without children is no track"}},
        {"gpx11-garmin-basecamp-bom.gpx",
         {{0, 0, +2}, "route points with Garmin extensions are also named points of the route's track"}},
        {"gpx11-mapsource-route-gpxx-rpt.gpx",
         {{0, +289, +34},
          "the 289 gpxx:rpt lie in the line between the 34 route points, which are also named points"}},
        {"kml-nested-multigeometry.kml", {{+23, +74, 0}, "every polygon's LinearRing is a track"}},
        {"kml21-noaa-linearring.kml", {{+1, +176, 0}, "a LinearRing is a track"}},
        {"kml-opentracks-gx-multitrack.kml",
         {{-1, 0, -1},
          "the gx:Tracks of a gx:MultiTrack are one track, as a GPX track's segments; a placemark at "
          "latitude 100 is skipped"}},
    };
    return table;
}

class ImportCorpusTest : public ::testing::Test {
  protected:
    Counts countsOf(const ImportOutcome& outcome) {
        Counts counts;
        // Tracks are counted from the outcome, and points are summed over each track's course
        // points.
        counts.tracks = static_cast<std::int64_t>(outcome.tracks.size());
        for (const auto& track : outcome.tracks)
            counts.points += track->coursePointsCount();
        counts.waypoints = outcome.waypointCount();
        return counts;
    }
};

TEST_F(ImportCorpusTest, EveryFileImportsAndAgreesWithGpsbabel) {
    VELMORA_REQUIRE_TOOL(!testing::findProgram("gpsbabel").empty(),
                         "gpsbabel is not installed (tools/install-deps installs it)");
    // An empty name gives the corpus folder itself.
    const auto corpus = testing::corpusFile("");
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(corpus))
        files.push_back(entry.path());
    // directory_iterator's order is unspecified; sorting makes the run order, and so the failure
    // traces, the same on every machine.
    std::sort(files.begin(), files.end());
    int compared = 0;
    for (const auto& file : files) {
        const auto extension = file.extension().string();
        if (extension != ".gpx" && extension != ".kml" && extension != ".kmz") continue;
        SCOPED_TRACE(file.filename().string());
        // A fresh store for each file keeps one file's objects out of the next one's counts.
        testing::StoreFixture fresh;
        ImportTarget target;
        target.context = fresh.container->viewContext();
        target.home = fresh.homeFolder();
        // A KMZ goes through the dispatcher, which unpacks it. It is only checked to import
        // without error, is not compared with gpsbabel and is not counted in compared.
        if (extension == ".kmz") {
            ImportRequest request;
            request.url = file;
            request.home = fresh.homeFolder();
            std::vector<ImportOutcome> outcomes;
            request.completion = [&](const ImportOutcome& outcome) { outcomes.push_back(outcome); };
            ImportFile::importUrl(request, fresh.container->viewContext(), nullptr);
            fresh.time.advance(ImportFile::kImportDelaySeconds);
            ASSERT_FALSE(outcomes.empty());
            for (const auto& outcome : outcomes)
                EXPECT_FALSE(outcome.error) << outcome.error->describe();
            continue;
        }
        const auto stem = file.stem().string();
        const auto outcome = extension == ".gpx" ? ImportGPX::importGpxFile(file, stem, target)
                                                 : ImportKML::importKmlFile(file, stem, target);
        ASSERT_FALSE(outcome.error) << outcome.error->describe();
        const auto theirs =
            gpsbabelCounts(file, extension == ".gpx" ? "gpx" : "kml", fresh.homeFolder().root());
        ASSERT_TRUE(theirs) << "gpsbabel cannot read the file";
        Counts expected = *theirs;
        if (const auto it = ruledDifferences().find(file.filename().string());
            it != ruledDifferences().end()) {
            // For example, kml21-noaa-linearring.kml must give one track and 176 points more than
            // gpsbabel reads, with the same waypoints.
            expected.tracks += it->second.delta.tracks;
            expected.points += it->second.delta.points;
            expected.waypoints += it->second.delta.waypoints;
            // The reason is traced only inside this branch, so it appears only in failures of a
            // file listed in the table.
            SCOPED_TRACE(it->second.why);
            EXPECT_EQ(countsOf(outcome), expected) << "gpsbabel: " << *theirs;
        } else {
            EXPECT_EQ(countsOf(outcome), expected);
        }
        ++compared;
    }
    // Only GPX and KML files are counted, so this catches corpus files that were added or removed
    // without updating the count.
    EXPECT_EQ(compared, 26) << "18 GPX and 8 KML files";
}

} // namespace
} // namespace velmora
