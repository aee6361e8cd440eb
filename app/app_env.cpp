#include "app/app_env.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFont>
#include <QFontInfo>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStyleFactory>

#include <algorithm>
#include <utility>

namespace framesift {

namespace {
QString& programFolderOverride() {
    static QString s;
    return s;
}
QString& lockPathOverride() {
    static QString s;
    return s;
}
std::function<void(int)>& endProgramHandler() {
    static std::function<void(int)> h;
    return h;
}
}  // namespace

QString AppTitle() { return QStringLiteral("Framesift"); }

int ProgramFontPixels(int desktopPixels) { return std::clamp(desktopPixels, 9, 13); }

void SetProgramLook() {
    // The platform's font before the program first set its own.
    static const QFont desktop = QApplication::font();
    SetProgramLook(desktop);
}

void SetProgramLook(const QFont& desktop) {
    // One look on every desktop; the skin builds on it.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // The windows were laid out for a small, narrow sans serif: eleven pixels of an
    // Arial-like face fit their captions. Set for the whole program, since a widget
    // with a style sheet takes the application's font, not its parent's.
    QFont font = QApplication::font();
    font.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"), QStringLiteral("Nimbus Sans"),
                      QStringLiteral("DejaVu Sans Condensed")});
    font.setPixelSize(ProgramFontPixels(QFontInfo(desktop).pixelSize()));
    QApplication::setFont(font);
}

QString ProgramFolder() {
    if (!programFolderOverride().isEmpty()) return programFolderOverride();
    const QString exe = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    return QFileInfo(exe).absolutePath();
}

void SetProgramFolder(const QString& folder) { programFolderOverride() = folder; }

QString InstanceLockPath() {
    if (!lockPathOverride().isEmpty()) return lockPathOverride();
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty()) dir = QDir::tempPath();
    return dir + QLatin1String("/framesift.lock");
}

void SetInstanceLockPath(const QString& path) { lockPathOverride() = path; }

void EndProgram(int status) {
    if (endProgramHandler()) {
        endProgramHandler()(status);
        return;
    }
    // Ends the main loop and any modal loop inside it; a loop started after this
    // returns at once.
    QCoreApplication::exit(status);
}

void SetEndProgramHandler(std::function<void(int)> handler) { endProgramHandler() = std::move(handler); }

}  // namespace framesift
