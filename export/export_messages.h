#pragma once
// The words the export handlers give the user when a run cannot start; the same
// refusal reads the same whichever button met it.

#include <QString>

namespace framesift {

inline const QString kNoInput = QStringLiteral("please Enter the input file");
inline const QString kNoOutputFolder = QStringLiteral(" The output folder doesn't exist,please change the output folder");
inline const QString kNoVideo = QStringLiteral("No video is open.");

}  // namespace framesift
