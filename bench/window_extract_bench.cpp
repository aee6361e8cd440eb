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
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "app/app_env.h"
#include "app/common_dialog.h"
#include "app/main_window.h"
#include "app/message_box.h"
#include "export/picture_pipeline.h"
#include "settings/window/register.h"

using namespace framesift;

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s VIDEO OUTDIR FORMAT\n", argv[0]);
        return 2;
    }
    if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
    keepPictureBuffersInHeap();  // as the program does
    QApplication app(argc, argv);
    SetProgramLook();

    // A program folder, settings store and lock of this run's own.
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
    int boxes = 0;
    SetMsgBoxHandler([&](const MsgBoxRequest& r) {
        std::fprintf(stderr, "box: %s\n", qPrintable(r.prompt));
        ++boxes;
        return r.buttons == MsgButtons::YesNo ? MsgResult::Yes : MsgResult::Ok;
    });

    frmmain w;
    if (!w.Form_Load()) return 1;
    w.show();
    QApplication::processEvents();
    w.cmdFile->click();
    if (!w.VideoLoaded) return 1;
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
