#pragma once
// Where the three export choices are kept between runs, and their defaults.

#include <QString>

#include "settings/window/register.h"

namespace framesift::settings {

inline constexpr RegRoot kRoot = HKEY_LOCAL_MACHINE;
inline const QString kKeyPath = QStringLiteral("\\Software\\Quorvane\\framesift");

inline const QString kDefaultFormat = QStringLiteral("Bmp");
inline const QString kDefaultInterval = QStringLiteral("1 minute");

// The user's Pictures folder where it exists, else the home folder.
QString DefaultOutputFolder();

}  // namespace framesift::settings
