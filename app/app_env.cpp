#include "app/app_env.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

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
}  // namespace

QString AppTitle() { return QStringLiteral("Framesift"); }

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

}  // namespace framesift
