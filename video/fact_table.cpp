/*
 * Writes fact values as the command line and JSON show them: numbers through C's "%g" with the
 * row's digits, infinity and NaN as null, and the mastering display's primaries as one text.
 */
#include "video/fact_table.h"

#include <cmath>
#include <cstdio>

namespace framesift {

std::string factNumber(double v, int digits) {
    if (!std::isfinite(v)) return "null";
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.*g", digits, v);
    return buf;
}

std::string factText(const FactRow& row, const FactValue& value) {
    struct Text {
        const FactRow& row;
        std::string operator()(bool b) const { return b ? "true" : "false"; }
        std::string operator()(long long n) const { return std::to_string(n); }
        // A row that sets no digits has 0, which "%g" takes as one significant digit.
        std::string operator()(double v) const { return factNumber(v, row.digits); }
        std::string operator()(const std::string& s) const { return s; }
    };
    return std::visit(Text{row}, value);
}

namespace fact_readers {

std::optional<FactValue> masteringPrimaries(const VideoFacts& f) {
    if (!f.video || !f.video->masteringDisplay) return std::nullopt;
    const VideoFacts::Video::MasteringDisplay& m = *f.video->masteringDisplay;
    // Each point is written x then y, each with six significant digits, as in "0.3127,0.329".
    auto xy = [](const double c[2]) { return factNumber(c[0], 6) + "," + factNumber(c[1], 6); };
    return "R(" + xy(m.red) + ") G(" + xy(m.green) + ") B(" + xy(m.blue) + ") WP(" + xy(m.white) + ")";
}

}  // namespace fact_readers

}  // namespace framesift
