#pragma once
// What the window tests that write pictures look at afterwards: the entries of a
// folder, the pictures against the video's own frames, the controls in the wrong
// state, the two ways a disk fails a run, and the words of a refused start.

#include <QDir>
#include <QImage>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <tuple>

#include "video/video_file.h"

namespace framesift::test {

// What the window says where a run cannot start.
inline const QString kNoInput = QStringLiteral("please Enter the input file");
inline const QString kNoOutputFolder =
    QStringLiteral(" The output folder doesn't exist,please change the output folder");
inline const QString kNoVideo = QStringLiteral("No video is open.");

// Names in natural order: Frame2.bmp before Frame10.bmp, other names after them.
inline QStringList sorted(QStringList names) {
    auto key = [](const QString& name) {
        const QRegularExpressionMatch m = QRegularExpression("^Frame(\\d+)(.*)$").match(name);
        return m.hasMatch() ? std::tuple(0, m.captured(1).toLongLong(), m.captured(2)) : std::tuple(1, 0LL, name);
    };
    std::sort(names.begin(), names.end(), [&](const QString& a, const QString& b) { return key(a) < key(b); });
    return names;
}

// Every entry of `folder`, hidden ones too, in natural order.
inline QStringList entries(const QString& folder) {
    return sorted(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
}

// "Frame<n><ext>" for each of `numbers`.
inline QStringList frameNames(const QList<int>& numbers, const QString& ext) {
    QStringList names;
    for (int n : numbers) names << QStringLiteral("Frame%1%2").arg(n).arg(ext);
    return names;
}

// Frames first to last.
inline QList<int> frameRange(int first, int last) {
    QList<int> numbers;
    for (int n = first; n <= last; ++n) numbers << n;
    return numbers;
}

inline QStringList frameNames(int first, int last, const QString& ext) {
    return frameNames(frameRange(first, last), ext);
}

// "" when each picture Frame<n><ext> in `folder`, for n in `numbers` (rising), is,
// pixel for pixel, frame n of `video`; else what differs.
inline QString picturesAreFrames(const QString& video, const QString& folder, const QList<int>& numbers,
                                 const QString& ext) {
    VideoFile v;
    v.OpenFile(video.toStdString());
    int read = 0;
    VideoFrame frame;
    for (int n : numbers) {
        while (read < n) {
            frame = v.ReadFrame();
            ++read;
            if (frame.empty()) return QStringLiteral("the video ends before frame %1").arg(read);
        }
        const QString name = folder + QStringLiteral("/Frame%1%2").arg(n).arg(ext);
        const QImage picture = QImage(name).convertToFormat(QImage::Format_RGB888);
        const RgbImage rgb = frame.toRgb();
        if (picture.width() != rgb.width || picture.height() != rgb.height) return name + ": wrong size or unreadable";
        for (int y = 0; y < rgb.height; ++y)
            if (std::memcmp(picture.constScanLine(y), rgb.row(y), std::size_t(rgb.stride())) != 0)
                return name + QStringLiteral(": not frame %1 (row %2 differs)").arg(n).arg(y);
    }
    return {};
}

inline QString picturesAreFrames(const QString& video, const QString& folder, int first, int last,
                                 const QString& ext) {
    return picturesAreFrames(video, folder, frameRange(first, last), ext);
}

// The controls' object names, space between.
inline QString names(const QList<QWidget*>& controls) {
    QStringList out;
    for (QWidget* c : controls) out << c->objectName();
    return out.join(' ');
}

// The rows of a test of a failing disk: the disk fills part-way through the run,
// or is read-only from the start; with the reason the system gives for each.
inline void diskFailureRows(const char* full, const char* readOnly) {
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<QString>("reason");
    QTest::newRow(full) << false << QString::fromStdString(std::generic_category().message(ENOSPC));
    QTest::newRow(readOnly) << true << QString::fromStdString(std::generic_category().message(EROFS));
}

}  // namespace framesift::test
