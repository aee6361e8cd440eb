// "Extract all frames" of the main window, run offscreen as a click runs it: the
// window starts as the program starts it, opens VIDEO through its open dialog,
// takes FORMAT and OUTDIR as the user chooses them, and the button is clicked.
// The overwrite question is answered Yes. Prints the seconds the click took.
//
// usage: window_extract_bench VIDEO OUTDIR FORMAT
// bench/window-extract.sh runs it beside framesift-cli and ffmpeg.

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "app/main_window.h"
#include "app/message_box.h"
#include "bench/window_setup.h"
#include "export/picture_pipeline.h"

using namespace framesift;

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s VIDEO OUTDIR FORMAT\n", argv[0]);
        return 2;
    }
    bench::preferOffscreen();
    keepPictureBuffersInHeap();  // as the program does
    QApplication app(argc, argv);
    bench::WindowSetup setup(QString::fromLocal8Bit(argv[1]));
    int boxes = 0;
    SetMsgBoxHandler([&](const MsgBoxRequest& r) {
        std::fprintf(stderr, "box: %s\n", qPrintable(r.prompt));
        ++boxes;
        return r.buttons == MsgButtons::YesNo ? MsgResult::Yes : MsgResult::Ok;
    });

    frmmain w;
    if (!setup.start(w)) return 1;
    const int format = w.cmbFormat->findText(QString::fromLocal8Bit(argv[3]), Qt::MatchFixedString);
    if (format < 0) {
        std::fprintf(stderr, "no format %s in the list\n", argv[3]);
        return 2;
    }
    w.cmbFormat->setCurrentIndex(format);
    w.txtOutPath->setText(QDir(QString::fromLocal8Bit(argv[2])).absolutePath());
    QApplication::processEvents();

    const auto t0 = std::chrono::steady_clock::now();
    w.Command3->click();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("window: %d frames in %.2f s\n", w.extractionCounter, seconds);
    return boxes > 0 && w.extractionCounter == 0 ? 1 : 0;
}
