#pragma once

#include <cstddef>

// The picture module (velmora-picture.so): drawing a track with cairo, kept out of the library so
// that programs load cairo and the display libraries behind it only when a picture is written.
// The library loads the module through SharedModule and calls it through this C interface.
extern "C" {

// Draws the line through `points` (x, y pairs: x growing east, y growing north, any unit)
// fitted into a width × height picture on a plain background, the first point marked green and
// the last red, and writes it to `path` as PNG. 0 on success; otherwise a message in `message`
// (at most `messageSize` bytes with its terminating zero).
using VelmoraDrawTrackPng = int (*)(const double* points, std::size_t pointCount, int width, int height,
                                    const char* path, char* message, std::size_t messageSize);
}

namespace velmora {

inline constexpr const char* kPictureModuleFileName = "velmora-picture.so";
inline constexpr const char* kDrawTrackPngSymbol = "velmora_draw_track_png";

} // namespace velmora
