#pragma once
// Gives a window test a program folder of its own (with the splash and skin files),
// its own settings store and its own single-instance lock, below `root`.

#include <QDir>
#include <QFile>
#include <QString>

#include "app/app_env.h"
#include "app/instance_lock.h"
#include "settings/register.h"

namespace framesift::test {

// False when the folder or its files cannot be made.
inline bool enterProgramSandbox(const QString& root) {
    const QString program = root + "/program";
    if (!QDir().mkpath(program)) return false;
    if (!QFile::copy(FRAMESIFT_SOURCE_DIR "/app/Load.spl", program + "/Load.spl")) return false;
    if (!QFile::copy(FRAMESIFT_SOURCE_DIR "/skin/zel.skn", program + "/zel.skn")) return false;
    SetProgramFolder(program);
    CRegister::SetStoreFolder(root + "/store");
    SetInstanceLockPath(root + "/run/framesift.lock");
    return true;
}

}  // namespace framesift::test
