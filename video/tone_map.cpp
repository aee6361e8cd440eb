#include "video/tone_map.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace framesift {

namespace {

// SMPTE ST 2084's constants.
constexpr double kM1 = 2610.0 / 16384.0;
constexpr double kM2 = 2523.0 / 4096.0 * 128.0;
constexpr double kC1 = 3424.0 / 4096.0;
constexpr double kC2 = 2413.0 / 4096.0 * 32.0;
constexpr double kC3 = 2392.0 / 4096.0 * 32.0;

// John Hable's filmic curve with the constants of ffmpeg's tonemap filter, so that
// our Hable is the one people compare it with.
double hable(double x) {
    constexpr double a = 0.15, b = 0.50, c = 0.10, d = 0.20, e = 0.02, f = 0.30;
    return (x * (x * a + b * c) + d * e) / (x * (x * a + b) + d * f) - e / f;
}

// Entries of the table apply() looks the curve up in: its steps are a few
// thousandths of the reference white at a peak of 1000 cd/m2, where the curve
// bends slowly enough that linear interpolation is exact to well below a level of
// a 16-bit picture.
constexpr int kTableSize = 4096;

}  // namespace

double pqFromNits(double nits) {
    const double y = std::pow(std::clamp(nits / 10000.0, 0.0, 1.0), kM1);
    return std::pow((kC1 + kC2 * y) / (1 + kC3 * y), kM2);
}

double nitsFromPq(double pq) {
    const double e = std::pow(std::clamp(pq, 0.0, 1.0), 1 / kM2);
    return 10000.0 * std::pow(std::max(e - kC1, 0.0) / (kC2 - kC3 * e), 1 / kM1);
}

ToneCurve::ToneCurve(ToneMap op, double sourcePeak, double referenceWhite)
    : op_(op), peak_(sourcePeak / referenceWhite), white_(referenceWhite) {
    if (op == ToneMap::None) throw std::logic_error("ToneCurve: no curve for ToneMap::None");
    if (!(referenceWhite > 0) || !(sourcePeak > 0)) throw std::invalid_argument("ToneCurve: peaks must be positive");
    hablePeak_ = hable(peak_);
    // The EETF maps the PQ range [0, source peak] onto [0, target peak], the target
    // being SDR white; black stays black.
    pqPeak_ = pqFromNits(sourcePeak);
    maxLum_ = pqFromNits(referenceWhite) / pqPeak_;
    knee_ = 1.5 * maxLum_ - 0.5;

    // The table spans the source's range and a little more, for what chroma
    // filtering overshoots; light beyond it is computed as it comes, which costs
    // little there (BT.2390 and clipping give white, Hable is a rational function).
    const double span = std::max(peak_, 1.0) * 1.25;
    tableStep_ = float(span / (kTableSize - 1));
    table_.resize(kTableSize + 1);
    for (int i = 0; i < kTableSize; ++i) table_[std::size_t(i)] = float(exact(double(i) * tableStep_));
    table_[kTableSize] = table_[kTableSize - 1];
}

double ToneCurve::exact(double light) const {
    light = std::max(light, 0.0);
    switch (op_) {
    case ToneMap::Hable: return hable(light) / hablePeak_;
    case ToneMap::Clip: return std::min(light, 1.0);
    case ToneMap::Bt2390: {
        if (maxLum_ >= 1) return std::min(light, 1.0);  // the video is no brighter than SDR white
        if (light >= peak_) return 1;                     // the peak and above are white
        const double e1 = std::min(pqFromNits(light * white_) / pqPeak_, 1.0);
        double e2 = e1;
        if (e1 > knee_) {
            // Hermite spline from the knee to the target peak.
            const double t = (e1 - knee_) / (1 - knee_), t2 = t * t, t3 = t2 * t;
            e2 = (2 * t3 - 3 * t2 + 1) * knee_ + (t3 - 2 * t2 + t) * (1 - knee_) + (-2 * t3 + 3 * t2) * maxLum_;
        }
        return nitsFromPq(e2 * pqPeak_) / white_;
    }
    case ToneMap::None: break;
    }
    return light;
}

double ToneCurve::operator()(double light) const { return exact(light); }

void ToneCurve::apply(float* r, float* g, float* b, int n) const {
    const float inv = 1.0f / tableStep_;
    const float last = float(kTableSize - 1);
    const float* t = table_.data();
    for (int i = 0; i < n; ++i) {
        // As ffmpeg's tonemap filter: a floor keeps black from dividing by zero.
        const float light = std::max(std::max(r[i], g[i]), std::max(b[i], 1e-6f));
        const float at = light * inv;
        float mapped;
        if (at < last) {
            const int k = int(at);
            const float f = at - float(k);
            mapped = t[k] + f * (t[k + 1] - t[k]);
        } else {
            mapped = float(exact(light));
        }
        const float scale = mapped / light;
        r[i] *= scale;
        g[i] *= scale;
        b[i] *= scale;
    }
}

}  // namespace framesift
