// Opening VIDEO in the main window (offscreen, its Browse button clicked as a user
// clicks it): the seconds until the first picture is in the preview, and until the
// opening has ended (the frame table made, the frame count shown). The window's
// table cache lives in a folder of the run's own, so a table kept from an earlier
// run is not read: every run is a first opening.
//
// usage: window_open_bench VIDEO
// bench/long-file.sh runs it on a long film from a cold page cache.

#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "app/main_window.h"
#include "app/message_box.h"
#include "bench/window_setup.h"
#include "video/video_file.h"
#include "video/window/video_view.h"

using namespace framesift;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s VIDEO\n", argv[0]);
        return 2;
    }
    QTemporaryDir cache;
    if (!cache.isValid()) return 1;
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
    bench::preferOffscreen();
    QApplication app(argc, argv);
    bench::WindowSetup setup(QString::fromLocal8Bit(argv[1]));
    SetMsgBoxHandler([](const MsgBoxRequest& r) {
        std::fprintf(stderr, "box: %s\n", qPrintable(r.prompt));
        return MsgResult::Ok;
    });

    frmmain w;
    if (!setup.load(w)) return 1;
    using Clock = std::chrono::steady_clock;
    const auto t0 = Clock::now();
    std::optional<Clock::time_point> firstPicture;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (!firstPicture && w.VideoView1->hasPicture()) firstPicture = Clock::now();
    });
    look.start(2);
    w.cmdFile->click();
    const auto opened = Clock::now();
    if (!firstPicture && w.VideoView1->hasPicture()) firstPicture = opened;
    if (!w.VideoLoaded) return 1;
    const auto s = [&](Clock::time_point t) { return std::chrono::duration<double>(t - t0).count(); };
    std::printf("window: first picture %.2f s, opened %.2f s (%d frames)\n", s(*firstPicture), s(opened),
                w.VideoFileIn->FrameCount());
    return 0;
}
