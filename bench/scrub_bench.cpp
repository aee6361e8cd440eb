// Stepping back through a video with the main window's slider, run offscreen: the
// window opens VIDEO through its open dialog, the slider is moved to its end, and
// then it is stepped back one position (1 % of the duration) at a time, as the
// Left key steps it: the slider's action, its value change, and the seek the event
// loop runs for it. Each step's latency is the time from the key to the new frame
// painted in the preview. Between steps the event loop runs on for GAP_MS, as it
// does while the user looks at the frame (0: the next step follows at once).
// Prints the median, the 90th percentile and the worst latency, the frames shown
// against the frames the slider's positions name, and the peak memory.
// With NEXT, each step back is followed, after the gap, by the frame step (the
// Next Frame button), whose latency is printed too: the frame after a frame that
// needed no decoding. NEXTk (NEXT3, say) presses it k times in a row, with no
// pause between the presses, and prints each press's latency apart.
//
// usage: scrub_bench VIDEO [STEPS] [GAP_MS] [NEXT|NEXTk]
// bench/scrub.sh makes a clip and runs it.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QThread>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/app_env.h"
#include "app/common_dialog.h"
#include "app/main_window.h"
#include "app/message_box.h"
#include "app/status_bar.h"
#include "settings/window/register.h"
#include "video/video_file.h"
#include "video/window/video_view.h"

using namespace framesift;

namespace {

double msSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Runs the event loop until the window has sought once more, then paints.
void untilShown(frmmain& w, int seeksBefore) {
    while (w.SliderSeeks() == seeksBefore) QApplication::processEvents(QEventLoop::AllEvents);
    w.VideoView1->repaint();
}

void idle(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents);
        QThread::msleep(1);
    }
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    return v[i];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 5) {
        std::fprintf(stderr, "usage: %s VIDEO [STEPS] [GAP_MS] [NEXT|NEXTk]\n", argv[0]);
        return 2;
    }
    const int steps = argc > 2 ? std::atoi(argv[2]) : 100;
    const int gapMs = argc > 3 ? std::atoi(argv[3]) : 0;
    const std::string nextArg = argc > 4 ? argv[4] : "";
    const bool withNext = nextArg.rfind("NEXT", 0) == 0;
    const int presses = !withNext ? 0 : nextArg.size() > 4 ? std::max(1, std::atoi(nextArg.c_str() + 4)) : 1;
    if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    SetProgramLook();

    QTemporaryDir sandbox;
    const QString program = sandbox.filePath("program");
    QDir().mkpath(program);
    QFile::copy(QStringLiteral(FRAMESIFT_SOURCE_DIR "/app/Load.spl"), program + "/Load.spl");
    QFile::copy(QStringLiteral(FRAMESIFT_SOURCE_DIR "/skin/zel.skn"), program + "/zel.skn");
    SetProgramFolder(program);
    CRegister::SetStoreFolder(sandbox.filePath("store"));
    SetInstanceLockPath(sandbox.filePath("framesift.lock"));
    const QString video = QString::fromLocal8Bit(argv[1]);
    CommonDialog::SetResponder([&](CommonDialog& d, CommonDialog::Kind) {
        d.FileName = video;
        return true;
    });
    SetMsgBoxHandler([&](const MsgBoxRequest& r) {
        std::fprintf(stderr, "box: %s\n", qPrintable(r.prompt));
        std::exit(1);
        return MsgResult::Ok;
    });

    frmmain w;
    if (!w.Form_Load()) return 1;
    w.show();
    QApplication::processEvents();
    w.cmdFile->click();
    if (!w.VideoLoaded) return 1;
    QSlider& slider = *w.Slider1;
    const int duration = w.VideoFileIn->VideoDuration();

    // To the end, as a click at the slider's right end does.
    auto t0 = std::chrono::steady_clock::now();
    int seeks = w.SliderSeeks();
    slider.triggerAction(QAbstractSlider::SliderToMaximum);
    untilShown(w, seeks);
    std::printf("jump to the end: %.0f ms\n", msSince(t0));
    idle(gapMs);

    std::vector<double> latency;
    std::vector<std::vector<double>> nextLatency(std::size_t(std::max(presses, 1)));
    int wrong = 0;
    for (int i = 0; i < steps && slider.value() > slider.minimum(); ++i) {
        seeks = w.SliderSeeks();
        t0 = std::chrono::steady_clock::now();
        slider.triggerAction(QAbstractSlider::SliderSingleStepSub);
        untilShown(w, seeks);
        latency.push_back(msSince(t0));
        // The frame shown is the one at the slider's time.
        const int want = frmmain::SliderTime(slider.value(), slider.maximum(), duration);
        const int n = w.FrameBuffer.number();
        const bool right = n >= 1 && w.FrameBuffer.timeMs() <= want &&
                           (n == w.VideoFileIn->FrameCount() || w.VideoFileIn->FrameTime(n + 1) > want);
        if (!right) ++wrong;
        if (withNext) idle(gapMs);
        for (int k = 0; k < presses && n + k < w.VideoFileIn->FrameCount(); ++k) {
            t0 = std::chrono::steady_clock::now();
            w.cmdNextFrame->click();
            w.VideoView1->repaint();
            nextLatency[std::size_t(k)].push_back(msSince(t0));
            if (w.FrameBuffer.number() != n + k + 1) ++wrong;
        }
        if (i + 1 < steps) idle(gapMs);
    }
    if (latency.empty()) return 1;
    double sum = 0;
    for (double v : latency) sum += v;
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("%zu steps back, %d ms apart: median %.1f ms, p90 %.1f ms, worst %.1f ms, mean %.1f ms\n",
                latency.size(), gapMs, percentile(latency, 0.5), percentile(latency, 0.9),
                *std::max_element(latency.begin(), latency.end()), sum / double(latency.size()));
    for (std::size_t k = 0; k < nextLatency.size(); ++k) {
        const std::vector<double>& v = nextLatency[k];
        if (v.empty()) continue;
        std::printf("%zu frame steps after them%s: median %.1f ms, p90 %.1f ms, worst %.1f ms\n", v.size(),
                    presses > 1 ? (" (press " + std::to_string(k + 1) + ")").c_str() : "", percentile(v, 0.5),
                    percentile(v, 0.9), *std::max_element(v.begin(), v.end()));
    }
    const double cpu = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                       double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    std::printf("frames not at the slider's time (or not the one after): %d; peak memory %ld MB; CPU %.1f s\n", wrong,
                ru.ru_maxrss / 1024, cpu);
    if (std::getenv("SCRUB_BENCH_ALL")) {
        for (size_t i = 0; i < latency.size(); ++i) {
            std::printf("%zu %.1f", i + 1, latency[i]);
            for (const std::vector<double>& v : nextLatency)
                if (i < v.size()) std::printf(" %.1f", v[i]);
            std::printf("\n");
        }
    }
    return wrong ? 1 : 0;
}
