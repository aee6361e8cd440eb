#pragma once
// The tone-mapping curve that brings the light of an HDR frame into SDR. Light is
// linear, 1.0 the reference white; the result is SDR light, 1.0 full scale.
// Colour-space work (transfer functions, gamut) is zimg's; this is the one step
// zimg has no part in.

#include <vector>

#include "video/colour_settings.h"

namespace framesift {

class ToneCurve {
public:
    // `sourcePeak`: the video's brightest light, `referenceWhite`: SDR white, both
    // in cd/m2. `op` must not be ToneMap::None.
    ToneCurve(ToneMap op, double sourcePeak, double referenceWhite);

    // The curve, exactly: light of the brightest channel in, SDR light out.
    double operator()(double light) const;

    // Maps planar linear RGB in place. The brightest channel of each pixel goes
    // through the curve and all three are scaled by the same factor, so that hues
    // stay as they are and no channel clips alone. Looked up in a table of the
    // curve.
    void apply(float* r, float* g, float* b, int n) const;

private:
    double exact(double light) const;

    ToneMap op_;
    double peak_;       // sourcePeak / referenceWhite
    double white_;      // referenceWhite, cd/m2
    double hablePeak_;  // hable(peak_)
    // BT.2390 in PQ: the source peak's PQ value, the target's share of it, the knee
    double pqPeak_, maxLum_, knee_;
    std::vector<float> table_;
    float tableStep_;  // light per table entry
};

// The PQ (SMPTE ST 2084) code value of `nits` cd/m2, 0..1, and back: the domain
// BT.2390's EETF is defined in.
double pqFromNits(double nits);
double nitsFromPq(double pq);

}  // namespace framesift
