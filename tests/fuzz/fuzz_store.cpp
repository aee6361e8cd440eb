// Fuzz target: any bytes found as the settings store's file. Reading never
// fails on them; writing either replaces them with a store that reads back
// what was written, or leaves them exactly as they were.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "settings/window/register.h"

using namespace framesift;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

QByteArray contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static QTemporaryDir folder;
    check(folder.isValid());
    CRegister::SetStoreFolder(folder.path());
    const QString file = CRegister::StoreFile(HKEY_CURRENT_USER);
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    {
        QFile f(file);
        check(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size());
    }

    CRegister reg;
    const QString key = QStringLiteral("\\Software\\Quorvane\\framesift");
    reg.REGGetSetting(HKEY_CURRENT_USER, key, QStringLiteral("format folder"), QStringLiteral("default"));
    reg.REGGetSetting(HKEY_CURRENT_USER, QString(), QStringLiteral("*"), QString());
    for (const QString& sub : reg.GetAllKeys(HKEY_CURRENT_USER, QString()))
        reg.GetAllKeys(HKEY_CURRENT_USER, sub);

    if (reg.REGSaveSetting(HKEY_CURRENT_USER, key, QStringLiteral("Time Folder"), QStringLiteral("x \\ \"y\" é"))) {
        check(reg.REGGetSetting(HKEY_CURRENT_USER, key, QStringLiteral("time folder"), QString()) ==
              QStringLiteral("x \\ \"y\" é"));
        check(reg.REGDeleteSetting(HKEY_CURRENT_USER, key, QStringLiteral("TIME FOLDER")));
    } else {
        check(contents(file) == bytes);
    }
    QFile::remove(file);
    return 0;
}
