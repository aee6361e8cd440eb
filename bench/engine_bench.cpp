// Times the video engine on one file: opening (index included), sequential
// reading of every frame, and random seeks. Prints one line of figures per task.
//
//   engine_bench FILE [read|open|seek]...

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>

#include "video/video_file.h"

using namespace framesift;
using Clock = std::chrono::steady_clock;

namespace {

// Seconds elapsed since `t0`, as a fraction.
double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

long peakRssMb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    // On Linux ru_maxrss counts kilobytes, so this gives megabytes.
    return u.ru_maxrss / 1024;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        // Exit code 2 means bad arguments; 1 means the engine threw.
        std::fprintf(stderr, "usage: %s FILE [read|open|seek]...\n", argv[0]);
        return 2;
    }
    const std::string path = argv[1];
    try {
        for (int i = 2; i < argc; ++i) {
            const std::string task = argv[i];
            // Each task opens the file afresh and times that opening, so no task starts where the
            // one before it left off.
            VideoFile v;
            auto t0 = Clock::now();
            v.OpenFile(path);
            const double open = since(t0);
            if (task == "open") {
                std::printf("open: %.3f s for %d frames\n", open, v.FrameCount());
            } else if (task == "read") {
                t0 = Clock::now();
                int n = 0;
                while (!v.ReadFrame().empty()) ++n;
                const double s = since(t0);
                std::printf("read: %d frames in %.2f s = %.1f frames/s (open %.3f s), peak RSS %ld MB\n", n, s,
                            n / s, open, peakRssMb());
            } else if (task == "seek") {
                // A fixed seed, so every run seeks to the same frames and runs compare.
                std::mt19937 rng(1);
                // Frame numbers run from 1 to FrameCount, as FrameTime takes them.
                std::uniform_int_distribution<int> pick(1, v.FrameCount());
                constexpr int kSeeks = 40;
                t0 = Clock::now();
                for (int k = 0; k < kSeeks; ++k) {
                    // Each seek is followed by a read, so the figure covers landing on a frame and
                    // decoding it, not the seek alone.
                    v.SeekTime(v.FrameTime(pick(rng)));
                    v.ReadFrame();
                }
                std::printf("seek: %.1f ms per random seek (%d seeks)\n", since(t0) * 1000 / kSeeks, kSeeks);
            } else {
                std::fprintf(stderr, "unknown task %s\n", task.c_str());
                return 2;
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
