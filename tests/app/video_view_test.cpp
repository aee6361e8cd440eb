// The preview: where each size mode puts the picture, and that the picture held
// and drawn is the core's upright RGB, pixel for pixel.

#include "tests/common/test_media.h"
#include "video/video_file.h"
#include "video/window/video_view.h"

#include <QTest>

using namespace framesift;

namespace {
VideoFrame firstFrame(const char* name) {
    VideoFile file;
    file.OpenFile(test::mediaPath(name));
    return file.ReadFrame();  // the frame keeps its own reference to the picture
}

// Whether `image` holds `rgb` exactly, its top left corner at `at`; the first
// pixel that differs is logged.
bool samePixels(const QImage& image, QPoint at, const RgbImage& rgb) {
    for (int y = 0; y < rgb.height; ++y)
        for (int x = 0; x < rgb.width; ++x) {
            const std::uint8_t* p = rgb.row(y) + 3 * x;
            const QRgb s = image.pixel(at.x() + x, at.y() + y);
            if (qRed(s) != p[0] || qGreen(s) != p[1] || qBlue(s) != p[2]) {
                qWarning("pixel %d,%d differs", x, y);
                return false;
            }
        }
    return true;
}
}  // namespace

class VideoViewTest : public QObject {
    Q_OBJECT
private slots:
    void targetRect_data() {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QSize>("view");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QRect>("expected");
        const QSize view(400, 200);
        QTest::newRow("shrink: small stays small") << QSize(96, 64) << view << 0 << QRect(152, 68, 96, 64);
        QTest::newRow("shrink: wide shrinks") << QSize(800, 200) << view << 0 << QRect(0, 50, 400, 100);
        QTest::newRow("shrink: tall shrinks") << QSize(100, 400) << view << 0 << QRect(175, 0, 50, 200);
        QTest::newRow("fit: small grows") << QSize(96, 64) << view << 1 << QRect(50, 0, 300, 200);
        QTest::newRow("fit: wide shrinks") << QSize(800, 200) << view << 1 << QRect(0, 50, 400, 100);
        QTest::newRow("fit: same aspect fills") << QSize(200, 100) << view << 1 << QRect(0, 0, 400, 200);
        QTest::newRow("stretch") << QSize(96, 64) << view << 2 << QRect(0, 0, 400, 200);
        QTest::newRow("fill and crop: tall") << QSize(100, 100) << view << 3 << QRect(0, -100, 400, 400);
        QTest::newRow("fill and crop: wide") << QSize(800, 100) << view << 3 << QRect(-600, 0, 1600, 200);
        QTest::newRow("actual size") << QSize(96, 64) << view << 4 << QRect(152, 68, 96, 64);
        QTest::newRow("actual size, larger than view") << QSize(600, 300) << view << 4 << QRect(-100, -50, 600, 300);
        QTest::newRow("half") << QSize(96, 64) << view << 5 << QRect(176, 84, 48, 32);
        QTest::newRow("double") << QSize(96, 64) << view << 6 << QRect(104, 36, 192, 128);
        QTest::newRow("quarter") << QSize(96, 64) << view << 7 << QRect(188, 92, 24, 16);
        QTest::newRow("quarter of a tiny picture keeps a pixel") << QSize(2, 2) << view << 7 << QRect(199, 99, 1, 1);
    }
    void targetRect() {
        QFETCH(QSize, picture);
        QFETCH(QSize, view);
        QFETCH(int, mode);
        QFETCH(QRect, expected);
        QCOMPARE(VideoView::TargetRect(picture, view, mode), expected);
    }

    void sizeModeRange() {
        VideoView v;
        QCOMPARE(v.SizeMode(), 1);
        for (int m : {0, 7, 3}) {
            v.setSizeMode(m);
            QCOMPARE(v.SizeMode(), m);
        }
        v.setSizeMode(8);
        v.setSizeMode(-1);
        QCOMPARE(v.SizeMode(), 3);
    }

    // At actual size the widget shows exactly the core's RGB: rows, stride, channel
    // order and rotation all land as they should.
    void drawsTheCoresPicture_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QSize>("upright");
        QTest::newRow("h264 96x64") << "h264_bframes.mp4" << QSize(96, 64);
        QTest::newRow("odd width, row padding") << "odd_size.mkv" << QSize(33, 17);
        QTest::newRow("rotated a quarter turn") << "rotate90.mp4" << QSize(64, 96);
    }
    void drawsTheCoresPicture() {
        QFETCH(QString, file);
        QFETCH(QSize, upright);
        const VideoFrame frame = firstFrame(file.toUtf8().constData());
        QVERIFY(!frame.empty());
        const RgbImage rgb = frame.toRgb();
        QCOMPARE(QSize(rgb.width, rgb.height), upright);

        VideoView view;
        view.resize(150, 120);
        view.setSizeMode(VideoView::ActualSize);
        view.DrawFrame(frame);
        // The picture the view holds, converted into its own rows, and what reaches the screen.
        QVERIFY(samePixels(view.picture(), QPoint(0, 0), rgb));
        const QImage shot = view.grab().toImage();
        QVERIFY(samePixels(shot, VideoView::TargetRect(upright, view.size(), VideoView::ActualSize).topLeft(), rgb));
        QCOMPARE(shot.pixel(0, 0), qRgb(0, 0, 0));  // outside the picture: background
    }

    // The view converts each frame into the rows of the picture it already holds;
    // a copy of an earlier picture taken meanwhile must keep that frame.
    void earlierPictureKeptByOthersStaysAsItWas() {
        VideoFile file;
        QVERIFY(file.OpenFile(std::string(FRAMESIFT_MEDIA_DIR "/") + "h264_bframes.mp4"));
        const VideoFrame first = file.ReadFrame(), second = file.ReadFrame();
        const RgbImage firstRgb = first.toRgb(), secondRgb = second.toRgb();
        QVERIFY(firstRgb.pixels != secondRgb.pixels);
        VideoView view;
        view.DrawFrame(first);
        const QImage kept = view.picture();
        view.DrawFrame(second);
        QVERIFY(samePixels(kept, QPoint(0, 0), firstRgb));
        QVERIFY(samePixels(view.picture(), QPoint(0, 0), secondRgb));
    }

    void clearAndEmptyFrame() {
        VideoView view;
        view.resize(120, 80);
        view.DrawFrame(firstFrame("h264_bframes.mp4"));
        QVERIFY(view.hasPicture());
        view.Clear();
        QVERIFY(!view.hasPicture());
        view.DrawFrame(firstFrame("h264_bframes.mp4"));
        view.DrawFrame(VideoFrame());
        QVERIFY(!view.hasPicture());
        const QImage shot = view.grab().toImage();
        QCOMPARE(shot.pixel(60, 40), qRgb(0, 0, 0));
    }
};

QTEST_MAIN(VideoViewTest)
#include "video_view_test.moc"
