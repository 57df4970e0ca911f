#pragma once

namespace velmora {

// A device colour: red, green, blue and alpha components, each 0..1.
struct Color {
    double red = 0.0;
    double green = 0.0;
    double blue = 0.0;
    double alpha = 1.0;
    friend bool operator==(const Color&, const Color&) = default;
};

} // namespace velmora
