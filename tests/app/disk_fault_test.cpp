// The window's writing on disks that fail, from a video that changes under it,
// and under names that are awkward, offscreen. "Extract all frames" and interval
// capture on a full or read-only disk are in export_test and capture_test; here
// "Save Frame To File" meets such disks, "Extract all frames" a video cut short
// while open, and the video and output folder have names with spaces, letters
// beyond ASCII and a leading dash.
//
// The clip h264_bframes.mp4 has 50 frames of 96x64, each with its own picture.

#include "window_checks.h"
#include "window_fixture.h"

#include "tests/common/scratch_mount.h"
#include "video/video_file.h"

#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <system_error>

using namespace framesift;
using test::entries;
using test::media;

namespace {

QString reasonFor(int err) { return QString::fromStdString(std::generic_category().message(err)); }

}  // namespace

class DiskFaultTest : public QObject {
    Q_OBJECT
    test::WindowFixture fx_;

private slots:
    void init() { QVERIFY(fx_.enter()); }

    // The picture does not fit, or the disk takes nothing: one box naming the file
    // and the reason, and nothing left in the folder, neither under the name nor
    // under a temporary one; an older file of that name is kept as it was.
    void saveAsOnAFailingDisk_data() {
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<bool>("existing");
        QTest::addColumn<int>("error");
        // One BMP of the clip is 18 KB: a 16 KB disk runs out part-way through it.
        QTest::newRow("full") << false << false << ENOSPC;
        QTest::newRow("full, replacing a file") << false << true << ENOSPC;
        QTest::newRow("read-only") << true << false << EROFS;
        QTest::newRow("read-only, replacing a file") << true << true << EROFS;
    }
    void saveAsOnAFailingDisk() {
        QFETCH(bool, readOnly);
        QFETCH(bool, existing);
        QFETCH(int, error);
        const QString disk = fx_.dir + "/disk";
        QVERIFY(QDir().mkpath(disk));
        TmpfsMount mount(disk.toStdString(), 0, "size=16k");
        if (!mount.ok()) QSKIP(qPrintable("cannot mount a small tmpfs here: " + QString::fromStdString(mount.reason())));
        const QString path = disk + "/h264_bframes Frame1.bmp";
        if (existing) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("old");
        }
        if (readOnly) QVERIFY(mount.makeReadOnly());

        auto w = fx_.startWith("h264_bframes.mp4");
        QVERIFY(w);
        fx_.boxes.clear();
        fx_.answer = path;
        fx_.answerFilterIndex = 1;  // BMP
        w->cmdSavePictureAs->click();

        QCOMPARE(fx_.boxes.size(), 1);
        QCOMPARE(fx_.boxes[0].icon, MsgIcon::Critical);
        QCOMPARE(fx_.boxes[0].buttons, MsgButtons::Ok);
        QVERIFY2(fx_.boxes[0].prompt.contains("\"" + path + "\": " + reasonFor(error)), qPrintable(fx_.boxes[0].prompt));
        QCOMPARE(entries(disk), existing ? QStringList{QFileInfo(path).fileName()} : QStringList());
        if (existing) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), QByteArray("old"));
        }
        // The window goes on: the same frame saved where there is room.
        fx_.boxes.clear();
        fx_.answer = fx_.dir + "/Frame1.bmp";
        w->cmdSavePictureAs->click();
        QCOMPARE(fx_.boxes.size(), 0);
        QCOMPARE(QImage(fx_.answer).size(), QSize(96, 64));
    }

    // The video is cut short or emptied after it was opened: "Extract all frames"
    // writes the frames that can still be read, each whole and under its own
    // number from the first, leaves no temporary file, says what went
    // wrong, naming the video, and gives the buttons back.
    void videoCutWhileOpen_data() {
        QTest::addColumn<int>("keptPercent");
        QTest::newRow("cut to half") << 50;
        QTest::newRow("emptied") << 0;
    }
    void videoCutWhileOpen() {
        QFETCH(int, keptPercent);
        // Far larger than what the engine reads ahead, so that the cut is met.
        const QString in = fx_.dir + "/clip.mkv";
        QCOMPARE(QProcess::execute("ffmpeg", {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                              "testsrc2=size=320x240:rate=25:duration=4", "-c:v", "libx264",
                                              "-preset", "ultrafast", "-g", "25", in}),
                 0);
        QVERIFY(QFileInfo(in).size() > 256 * 1024);
        const QString out = fx_.dir + "/out";
        QVERIFY(QDir().mkpath(out));
        auto w = fx_.start();
        QVERIFY(w);
        fx_.open(*w, in);
        QVERIFY(w->VideoLoaded);
        w->cmbFormat->setCurrentIndex(w->cmbFormat->findText("BMP"));
        w->txtOutPath->setText(out);
        QVERIFY(QFile::copy(in, in + ".whole"));
        {
            QFile f(in);
            QVERIFY(f.resize(f.size() * keptPercent / 100));
        }
        fx_.boxes.clear();
        w->Command3->click();

        // One box for the run; an emptied file also fails the seek back to the
        // first frame afterwards, which is a second, separate fact.
        QVERIFY2(fx_.boxes.size() <= (keptPercent == 0 ? 2 : 1), qPrintable(QString::number(fx_.boxes.size()) + " boxes"));
        // A video that ends before its index's count with no damaged picture
        // skipped lost frames after it was opened: the run fails at the first one
        // missing, as the command-line tool's does.
        QVERIFY(!fx_.boxes.isEmpty());
        if (!fx_.boxes.isEmpty()) QVERIFY2(fx_.boxes[0].prompt.contains(in), qPrintable(fx_.boxes[0].prompt));
        const QStringList written = entries(out + "/clip");
        QVERIFY(!written.isEmpty());  // the first frame was read at the opening
        QVERIFY2(written.size() < 100 || keptPercent == 0, qPrintable(QString::number(written.size())));
        VideoFile v;
        v.OpenFile(in.toStdString() + ".whole");
        for (int n = 1; n <= written.size(); ++n) {
            const QString name = QStringLiteral("Frame%1.bmp").arg(n);
            QVERIFY2(written.contains(name), qPrintable(written.join(' ')));
            const RgbImage frame = v.ReadFrame().toRgb();
            const QImage picture = QImage(out + "/clip/" + name).convertToFormat(QImage::Format_RGB888);
            QCOMPARE(picture.size(), QSize(320, 240));
            for (int y = 0; y < picture.height(); ++y)
                QVERIFY2(std::memcmp(picture.constScanLine(y), frame.pixels.data() + y * frame.stride(), frame.stride()) == 0,
                         qPrintable(name));
        }
        QVERIFY(w->Command3->isEnabled());
        QVERIFY(w->cmdFile->isEnabled());
        QVERIFY(w->cmdSavePictureAs->isEnabled());
    }

    // Names with spaces, letters beyond ASCII and a leading dash, for the video and
    // for the output folder: the video opens, every frame is extracted into the
    // folder named after it, and the frame on screen is saved into that folder.
    void awkwardNames_data() {
        QTest::addColumn<QString>("video");
        QTest::addColumn<QString>("folder");
        QTest::newRow("spaces") << "my holiday clip.mp4" << "out put";
        QTest::newRow("beyond ASCII") << QString::fromUtf8("Ünïcödé клип 視頻.mp4") << QString::fromUtf8("Résumé 出力");
        QTest::newRow("leading dash") << "-clip.mp4" << "-frames";
        QTest::newRow("dashes and spaces") << "--every 25.mp4" << "- o -";
    }
    void awkwardNames() {
        QFETCH(QString, video);
        QFETCH(QString, folder);
        const QString in = fx_.dir + "/" + video;
        QVERIFY(QFile::copy(media("h264_bframes.mp4"), in));
        const QString out = fx_.dir + "/" + folder;
        QVERIFY(QDir().mkpath(out));

        auto w = fx_.start();
        QVERIFY(w);
        fx_.open(*w, in);
        QVERIFY(w->VideoLoaded);
        QCOMPARE(w->VideoFileIn->FrameCount(), 50);
        w->cmbFormat->setCurrentIndex(w->cmbFormat->findText("BMP"));
        w->txtOutPath->setText(out);
        fx_.boxes.clear();
        w->Command3->click();
        QCOMPARE(fx_.boxes.size(), 0);
        const QString frames = out + "/" + QFileInfo(video).completeBaseName();
        const QStringList written = entries(frames);
        QCOMPARE(written.size(), 50);
        QVERIFY(written.contains("Frame1.bmp") && written.contains("Frame50.bmp"));
        QCOMPARE(QImage(frames + "/Frame50.bmp").size(), QSize(96, 64));

        fx_.answer = out + "/" + folder + " " + QFileInfo(video).fileName() + ".bmp";
        fx_.answerFilterIndex = 1;
        w->cmdSavePictureAs->click();
        QCOMPARE(fx_.boxes.size(), 0);
        QCOMPARE(QImage(fx_.answer).size(), QSize(96, 64));
    }
};

QTEST_MAIN(DiskFaultTest)
#include "disk_fault_test.moc"
