#include "Velmora/interchange/TrackPage.hpp"

#include "Platform/FileName.hpp"
#include "Platform/SharedModule.hpp"
#include "Velmora/interchange/ExportTrack.hpp"
#include "Velmora/picture/TrackDrawing.hpp"
#include "VelmoraKit/model/ImportedTrack.hpp"
#include "VelmoraKit/model/ManagedObjectContext.hpp"
#include "VelmoraKit/model/Track.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <system_error>

namespace velmora {

namespace {

// The drawing lives in a module of its own (see TrackDrawing.hpp), loaded on the first picture.
struct PictureModule {
    VelmoraDrawTrackPng draw = nullptr; // or why the module cannot be used
    Error error;
};

const PictureModule& pictureModule() {
    static const PictureModule module = [] {
        PictureModule loaded;
        auto shared =
            SharedModule::load(kPictureModuleFileName, {VELMORA_MODULE_RELATIVE_DIR, VELMORA_MODULE_DIR});
        if (!shared) {
            loaded.error = shared.error();
        } else if (auto* address = shared->symbol(kDrawTrackPngSymbol)) {
            loaded.draw = reinterpret_cast<VelmoraDrawTrackPng>(address);
        } else {
            loaded.error = Error(std::string("the picture module has no ") + kDrawTrackPngSymbol);
        }
        return loaded;
    }();
    return module;
}

} // namespace

Result<std::filesystem::path> TrackPicture::exportPngWithCoursePoints(ManagedObjectContext& context,
                                                                      const Track* track,
                                                                      const ImportedTrack* importedTrack,
                                                                      const Home& home) {
    const ManagedObject* owner = track ? static_cast<const ManagedObject*>(track) : importedTrack;
    if (!owner) return Error("no track to export");
    const auto name = importedTrack ? importedTrack->name() : track->name();
    const auto date = importedTrack ? importedTrack->date() : track->date();
    const auto count = track ? track->coursePointsCount() : importedTrack->coursePointsCount();
    const auto stride = std::max<std::int64_t>(1, count / 20000);

    // Thinned to at most about 20 000 points: more cannot show at this size.
    std::vector<std::pair<double, double>> points; // (x = scaled longitude, y = latitude)
    std::optional<std::pair<double, double>> last;
    double cosine = 1;
    std::int64_t index = 0;
    auto read = context.forEachCoursePoint(*owner, [&](const CoursePointValues& p) {
        if (!p.latitude || !p.longitude) return true;
        if (points.empty()) cosine = std::cos(*p.latitude * M_PI / 180.0);
        last = std::make_pair(*p.longitude * cosine, *p.latitude);
        if (index++ % stride == 0) points.push_back(*last);
        return true;
    });
    const auto path =
        ExportTrack::filePathForName(ExportTrack::encodeXMLEntities(name.value_or("")), date, "png", home);
    if (!read) return Error("cannot read the track: " + read.error().describe(), path.string());
    if (last && (points.empty() || points.back() != *last)) points.push_back(*last);

    // Written beside the target and moved into place, so a failed write leaves no partial file.
    const auto& module = pictureModule();
    if (!module.draw) return Error("cannot write the picture: " + module.error.describe(), path.string());
    const std::filesystem::path temporary = FileName::temporaryBeside(path, ".partial");
    std::vector<double> coordinates;
    coordinates.reserve(points.size() * 2);
    for (const auto& [x, y] : points)
        coordinates.insert(coordinates.end(), {x, y});
    std::array<char, 256> message{};
    const int status = module.draw(coordinates.data(), points.size(), kWidth, kHeight, temporary.c_str(),
                                   message.data(), message.size());
    std::error_code ec;
    if (status != 0) {
        std::filesystem::remove(temporary, ec);
        return Error(std::string("cannot write the picture: ") + message.data(), path.string());
    }
    std::filesystem::rename(temporary, path, ec);
    if (ec) return Error("cannot write the picture: " + ec.message(), path.string());
    return path;
}

} // namespace velmora
