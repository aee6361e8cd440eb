/*
 * Sets up the main window for the window benchmarks. preferOffscreen must run before the
 * QApplication exists, and the WindowSetup constructor after it. The constructor points the
 * program folder, settings store and lock into the object's temporary folder, and makes the open
 * dialog answer with the video. start runs load and then clicks Browse.
 */
#include "bench/window_setup.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>

#include "app/app_env.h"
#include "app/common_dialog.h"
#include "app/main_window.h"
#include "settings/window/register.h"

namespace framesift::bench {

void preferOffscreen() {
    if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
}

WindowSetup::WindowSetup(const QString& video) : video_(video) {
    SetProgramLook();
    const QString program = sandbox_.filePath("program");
    QDir().mkpath(program);
    QFile::copy(QStringLiteral(FRAMESIFT_SOURCE_DIR "/app/Load.spl"), program + "/Load.spl");
    QFile::copy(QStringLiteral(FRAMESIFT_SOURCE_DIR "/skin/zel.skn"), program + "/zel.skn");
    SetProgramFolder(program);
    CRegister::SetStoreFolder(sandbox_.filePath("store"));
    SetInstanceLockPath(sandbox_.filePath("framesift.lock"));
    // The responder captures this, so the destructor must clear it.
    CommonDialog::SetResponder([this](CommonDialog& d, CommonDialog::Kind) {
        d.FileName = video_;
        return true;
    });
}

WindowSetup::~WindowSetup() { CommonDialog::SetResponder({}); }

bool WindowSetup::load(frmmain& w) {
    if (!w.Form_Load()) return false;
    w.show();
    QApplication::processEvents();
    return true;
}

bool WindowSetup::start(frmmain& w) {
    if (!load(w)) return false;
    w.cmdFile->click();
    // The click's outcome shows only in VideoLoaded.
    return w.VideoLoaded;
}

}  // namespace framesift::bench
