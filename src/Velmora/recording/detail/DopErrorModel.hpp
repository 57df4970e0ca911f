#pragma once

#include <optional>

namespace velmora::detail {

// Accuracies of a receiver fix that reports dilutions of precision but no error estimate of its
// own (no GST sentence, a GPX point with hdop and vdop).
//
// accuracy = DOP x UERE, with a user equivalent range error of 5 m at one sigma: the typical
// single-frequency error budget without corrections (satellite clock and orbit about 2 m,
// ionosphere 2-4 m, troposphere 0.5 m, multipath and receiver noise 1-2 m, added in
// quadrature). HDOP x UERE is then the two-dimensional RMS error, a radius of about 65 %
// confidence, which is what a fix's horizontal accuracy means.
//
// Where a dilution is missing: without HDOP a valid fix is taken at a nominal HDOP of 2 (a fix
// of average geometry, so such fixes neither look perfect nor get thrown away); without VDOP but
// with an altitude the vertical DOP is taken as 1.5 x HDOP, the usual ratio for an open sky,
// since satellites are only ever above the receiver. Without an altitude the vertical accuracy
// is invalid (negative).
struct DopErrorModel {
    static constexpr double kUereMetres = 5.0;
    static constexpr double kNominalHdop = 2.0;
    static constexpr double kVerticalToHorizontalDop = 1.5;

    static double horizontalAccuracy(std::optional<double> hdop) {
        return (hdop && *hdop > 0 ? *hdop : kNominalHdop) * kUereMetres;
    }
    static double verticalAccuracy(bool hasAltitude, std::optional<double> vdop, std::optional<double> hdop) {
        if (!hasAltitude) return -1.0;
        if (vdop && *vdop > 0) return *vdop * kUereMetres;
        return kVerticalToHorizontalDop * horizontalAccuracy(hdop);
    }
};

} // namespace velmora::detail
