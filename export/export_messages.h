#pragma once
// The words the export handlers give the user when a run cannot start; the same
// refusal reads the same whichever button met it.

#include <QString>
#include <QStringList>

#include <vector>

#include "export/frame_messages.h"

namespace framesift {

inline const QString kNoInput = QStringLiteral("please Enter the input file");
inline const QString kNoOutputFolder = QStringLiteral(" The output folder doesn't exist,please change the output folder");
inline const QString kNoVideo = QStringLiteral("No video is open.");

// An open file without a picture to write: sound only, or a video track that
// holds no frame.
inline QString NoFramesMessage(const QString& file) { return file + QStringLiteral(" holds no video frame to extract."); }

// FrameNotDecodedMessage for the file named `file`.
inline QString FrameNotDecodedMessage(const QString& file, int frame) {
    return QString::fromStdString(FrameNotDecodedMessage(file.toStdString(), frame));
}

// The frames an extraction left out, in rising order, because their pictures could
// not be decoded; `written` pictures were written. A long list is cut short: the
// first numbers say where the damage starts.
inline QString SkippedFramesMessage(const QString& file, const std::vector<int>& missing, int written) {
    if (missing.empty()) return {};
    constexpr std::size_t kListed = 12;
    QStringList numbers;
    for (std::size_t i = 0; i < missing.size() && i < kListed; ++i) numbers << QString::number(missing[i]);
    QString list;
    if (missing.size() > kListed) {
        list = numbers.join(QStringLiteral(", ")) + QStringLiteral(" and %1 more").arg(missing.size() - kListed);
    } else {
        const QString last = numbers.takeLast();
        list = numbers.isEmpty() ? last : numbers.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
    }
    const bool one = missing.size() == 1;
    return file + QStringLiteral("\n\n") +
           (one ? QStringLiteral("The picture of frame %1 is damaged and was skipped")
                : QStringLiteral("The pictures of frames %1 are damaged and were skipped"))
               .arg(list) +
           QStringLiteral("; the other %1 frame%2 written.").arg(written).arg(written == 1 ? " was" : "s were");
}

}  // namespace framesift
