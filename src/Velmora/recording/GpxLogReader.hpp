#pragma once

#include "Platform/Result.hpp"
#include "Velmora/recording/ReplayLog.hpp"

#include <filesystem>
#include <string_view>

namespace velmora {

// Turns the track points of a GPX file (1.0 or 1.1) into fixes for replay, in document order:
// position, time, elevation, and where present hdop and vdop (accuracies by
// detail/DopErrorModel.hpp), speed and course (GPX 1.0). A point with <fix>none</fix> is void
// (negative accuracies). Points without a time cannot be replayed and are counted, as are points
// with impossible positions or times. The file is read as a stream with the import's reader of
// points, numbers and times (formats/GpxPoint.hpp), so a log of any length holds one point's
// text at a time and replays with the times it imports with.
class GpxLogReader {
  public:
    // Fails when the text is not XML or has no <gpx> root.
    static Result<ReplayLog> readText(std::string_view text, std::string name = {});
    static Result<ReplayLog> readFile(const std::filesystem::path& path);
};

} // namespace velmora
