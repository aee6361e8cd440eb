// Framesift: the program is its main window; closing it ends the program.

#include "app/main_window.h"
#include "app/message_box.h"

#include <QApplication>
#include <QFont>
#include <QIcon>
#include <QStyleFactory>

#include <exception>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("framesift"));
    QApplication::setApplicationDisplayName(QStringLiteral("Framesift"));
    // One look on every desktop; the skin builds on it.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/framesift/icon.png")));
    // The windows were laid out for a small, narrow sans serif: eleven pixels of an
    // Arial-like face fit their captions. Set for the whole program, since a widget
    // with a style sheet takes the application's font, not its parent's.
    QFont font = QApplication::font();
    font.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                      QStringLiteral("Nimbus Sans"), QStringLiteral("DejaVu Sans Condensed")});
    font.setPixelSize(11);
    QApplication::setFont(font);
    try {
        frmmain window;
        if (!window.Form_Load()) return 0;
        window.show();
        return app.exec();
    } catch (const std::exception& e) {
        // Start-up cannot go on without its parts; say which one failed.
        framesift::MsgBox(nullptr, QString::fromUtf8(e.what()), framesift::MsgButtons::Ok,
                          framesift::MsgIcon::Critical);
        return 1;
    }
}
