// Fuzz target: any bytes read as an MP4 movie box and as Matroska headers and
// clusters for the frame table. Whatever the bytes, the readers give a table or
// nothing; nothing crashes, reads out of bounds, or allocates by a count the bytes
// do not back.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "video/quick_frame_table.h"

using namespace framesift;

namespace {

void check(const std::optional<quick::TrackTable>& table) {
    if (!table) return;
    if (table->samples.empty() || table->timeBaseNum <= 0 || table->timeBaseDen <= 0) std::abort();
    for (const bool reorders : {false, true}) {
        const auto frames = quick::presentationOrder(table->samples, reorders);
        if (!frames) continue;
        if (frames->size() != table->samples.size() || frames->front().ticks != 0) std::abort();
        for (std::size_t i = 1; i < frames->size(); ++i)
            if ((*frames)[i].ticks <= (*frames)[i - 1].ticks) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const quick::MemoryBytes bytes(data, size);
    for (int track : {1, 2}) check(quick::mp4Track(bytes, track));
    for (int entry : {0, 1}) check(quick::matroskaTrack(bytes, entry));
    return 0;
}
