#include "app/app_env.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFont>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStyleFactory>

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

void SetProgramLook() {
    // One look on every desktop; the skin builds on it.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // The windows were laid out for a small, narrow sans serif: eleven pixels of an
    // Arial-like face fit their captions. Set for the whole program, since a widget
    // with a style sheet takes the application's font, not its parent's.
    QFont font = QApplication::font();
    font.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"), QStringLiteral("Nimbus Sans"),
                      QStringLiteral("DejaVu Sans Condensed")});
    font.setPixelSize(11);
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
