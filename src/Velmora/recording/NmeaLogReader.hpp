#pragma once

#include "Platform/Result.hpp"
#include "Velmora/recording/ReplayLog.hpp"

#include <filesystem>
#include <string_view>

namespace velmora {

// Turns an NMEA 0183 receiver log into fixes for replay.
//
// Sentences used: RMC (date, time, position, status, speed, course) and GGA (fix quality,
// altitude, HDOP) of the GP and GN talkers, GSA (HDOP, VDOP) of any talker, GST (error sigmas)
// of the GP and GN talkers. Sentences with the same time of day form one measuring epoch; each
// epoch with an RMC becomes one fix. Accuracies come from the GST sigmas of the epoch when it
// has them (horizontal: the root sum of squares of the latitude and longitude sigmas; vertical:
// the altitude sigma), otherwise from the dilutions of precision (detail/DopErrorModel.hpp). A
// void fix (RMC status V, mode indicator N, or GGA quality other than 1-5) has negative
// accuracies, no speed and no course. Garbage, bad checksums, truncated sentences and impossible
// values are skipped and counted.
class NmeaLogReader {
  public:
    static ReplayLog readText(std::string_view text, std::string name = {});
    // Fails only when the file cannot be read.
    static Result<ReplayLog> readFile(const std::filesystem::path& path);
};

} // namespace velmora
