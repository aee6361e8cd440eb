// Framesift: the program is its main window; closing it ends the program.

#include "app/app_env.h"
#include "app/main_window.h"
#include "app/message_box.h"
#include "skin/window/skin.h"
#include "export/picture_pipeline.h"

#include <QApplication>
#include <QIcon>

#include <exception>

int main(int argc, char** argv) {
    // Extraction and playback handle pictures of several megabytes a frame.
    framesift::keepPictureBuffersInHeap();
    QApplication app(argc, argv);
    // No display name: Qt would append it to every window title that does not end
    // in it ("Open Video File — Framesift"), and the windows' titles are exact.
    QApplication::setApplicationName(QStringLiteral("framesift"));
    framesift::SetProgramLook();
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256, 512})
        icon.addFile(QStringLiteral(":/framesift/icons/framesift-%1.png").arg(size), QSize(size, size));
    QApplication::setWindowIcon(icon);
    try {
        frmmain window;
        if (!window.Form_Load()) return 0;
        window.show();
        return app.exec();
    } catch (const framesift::SkinError& e) {
        framesift::EndForSkinError(nullptr, e);
        return 1;
    } catch (const std::exception& e) {
        // Start-up cannot go on without its parts; say which one failed.
        framesift::MsgBox(nullptr, QString::fromUtf8(e.what()), framesift::MsgButtons::Ok,
                          framesift::MsgIcon::Critical);
        return 1;
    }
}
