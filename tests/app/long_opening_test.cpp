// A video whose frame table takes a while to make (a long film in a container
// without tables of its own): the window shows the first picture and how far the
// opening has come at once, takes nothing meanwhile that needs the video, and a
// close, another file or Esc stops the opening without waiting for it.

#include "window_fixture.h"

#include "app/status_bar.h"
#include "skin/window/skin_label.h"
#include "video/video_file.h"
#include "video/window/video_view.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <chrono>
#include <condition_variable>
#include <mutex>

using namespace framesift;
using namespace std::chrono_literals;
using test::media;

namespace {

const QString kWaiting = QStringLiteral("Indexing 42 %");

// Holds the first opening back, as a long scan would, until the test lets it go or
// the window cancels it; later openings go straight through.
struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    bool released = false;
    bool fails = false;  // once let go, the opening fails
    std::atomic<int> openings{0};
    std::atomic<bool> cancelSeen{false};

    void release() {
        std::lock_guard hold(lock);
        released = true;
        changed.notify_all();
    }
};

frmmain::VideoOpener heldBy(std::shared_ptr<Gate> gate) {
    return [gate](const std::string& path, const std::atomic<bool>& cancel, ScanProgress progress) {
        if (gate->openings++ == 0) {
            progress(42);
            std::unique_lock hold(gate->lock);
            // A window that never cancels fails the test rather than hanging it.
            const auto giveUp = std::chrono::steady_clock::now() + 20s;
            while (!gate->released) {
                if (cancel) {
                    gate->cancelSeen = true;
                    throw VideoCancelled(path + ": cancelled");
                }
                if (std::chrono::steady_clock::now() > giveUp) throw VideoError(path + ": never cancelled");
                gate->changed.wait_for(hold, 5ms);
            }
            if (gate->fails) throw VideoError(path + ": damaged beyond reading");
        }
        auto video = std::make_unique<VideoFile>();
        video->OpenFile(path, &cancel, std::move(progress));
        return video;
    };
}

// Runs `act` once the window shows that it waits for the opening (from inside the
// window's wait, as the user's input would come).
void whileWaiting(frmmain& w, std::function<void()> act) {
    auto* look = new QTimer(&w);
    QObject::connect(look, &QTimer::timeout, &w, [&w, look, act] {
        if (w.StatusBar->SimpleText() != kWaiting) return;
        look->stop();
        look->deleteLater();
        act();
    });
    look->start(5);
}

// What the window showed while it waited.
struct Seen {
    QString status, width, height, count;
    QImage preview;
    bool playing = false;
};

Seen seenNow(const frmmain& w) {
    return {w.StatusBar->SimpleText(), w.LabelFrameWidth->text(), w.LabelFrameHeight->text(),
            w.LabelFrameCount->text(), w.VideoView1->picture(), w.Timer1->isActive()};
}

}  // namespace

class LongOpeningTest : public QObject {
    Q_OBJECT
    test::WindowFixture fx_;

    std::unique_ptr<frmmain> heldWindow(const std::shared_ptr<Gate>& gate) {
        auto w = fx_.start();
        if (!w) return nullptr;
        w->OpenVideo = heldBy(gate);
        w->OpeningPatience = 0ms;
        return w;
    }

private slots:
    void init() { QVERIFY(fx_.enter()); }

    // While the table is made: the first picture, its size, no count yet and the
    // progress; a click on "play" is dropped. Once made: everything as after any
    // opening, the picture on screen the same.
    void firstPictureAndProgressMeanwhile() {
        auto gate = std::make_shared<Gate>();
        auto w = heldWindow(gate);
        QVERIFY(w);
        Seen meanwhile;
        whileWaiting(*w, [&] {
            QTest::mouseClick(w->play, Qt::LeftButton);
            meanwhile = seenNow(*w);
            gate->release();
        });
        fx_.open(*w, media("rotate90.mp4"));
        QVERIFY(w->VideoLoaded);
        QCOMPARE(meanwhile.status, kWaiting);
        QCOMPARE(meanwhile.width, QStringLiteral("Frame Width: ") + QString::number(w->VideoFileIn->FrameWidth()));
        QCOMPARE(meanwhile.height, QStringLiteral("Frame Height: ") + QString::number(w->VideoFileIn->FrameHeight()));
        QCOMPARE(meanwhile.count, QStringLiteral("Frame Count:"));
        QVERIFY(!meanwhile.playing);
        QVERIFY(!meanwhile.preview.isNull());
        QCOMPARE(meanwhile.preview, w->VideoView1->picture());
        QCOMPARE(w->LabelFrameCount->text(),
                 QStringLiteral("Frame Count: ") + QString::number(w->VideoFileIn->FrameCount()));
        QCOMPARE(w->StatusBar->SimpleText(), frmmain::FrameStatus(0, 1));
        QVERIFY(!w->Timer1->isActive());
        QVERIFY(fx_.boxes.isEmpty());
    }

    // An opening that fails after the first picture was shown ends as any failed
    // opening from "   Browse" does, and neither the picture nor its size stays, as
    // no video is open.
    void aFailedOpeningLeavesNothingShown() {
        auto gate = std::make_shared<Gate>();
        gate->fails = true;
        auto w = heldWindow(gate);
        QVERIFY(w);
        bool pictureMeanwhile = false;
        whileWaiting(*w, [&] {
            pictureMeanwhile = w->VideoView1->hasPicture();
            gate->release();
        });
        fx_.open(*w, media("mpeg4.avi"));
        QVERIFY(pictureMeanwhile);
        QVERIFY(!w->VideoLoaded);
        QVERIFY(!w->VideoView1->hasPicture());
        QCOMPARE(w->LabelFrameWidth->text(), QStringLiteral("Frame Width:"));
        QCOMPARE(w->LabelFrameCount->text(), QStringLiteral("Frame Count:"));
        QVERIFY(!w->StatusBar->SimpleText().startsWith(QStringLiteral("Indexing")));
    }

    // Each way of asking for something else stops the opening at once (the held
    // opening is never let go) and leaves nothing open; then the window does what
    // was asked.
    void somethingElseCancels_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("close") << "close";
        QTest::newRow("browse") << "browse";
        QTest::newRow("browse by key") << "browse by key";
        QTest::newRow("drop") << "drop";
        QTest::newRow("escape") << "escape";
    }
    void somethingElseCancels() {
        QFETCH(QString, how);
        auto gate = std::make_shared<Gate>();
        auto w = heldWindow(gate);
        QVERIFY(w);
        const QString other = media("h264_bframes.mp4");
        // Keys go to the focused control of the active window.
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        whileWaiting(*w, [&] {
            if (how == "close") {
                QCloseEvent close;
                QCoreApplication::sendEvent(w->windowHandle(), &close);
            } else if (how == "browse") {
                fx_.answer = other;
                QTest::mouseClick(w->cmdFile, Qt::LeftButton);
            } else if (how == "browse by key") {
                fx_.answer = other;
                w->cmdFile->setFocus();
                QTest::keyClick(w->cmdFile, Qt::Key_Return);
            } else if (how == "drop") {
                QMimeData data;
                data.setUrls({QUrl::fromLocalFile(other)});
                QDragEnterEvent enter(QPoint(200, 300), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
                QCoreApplication::sendEvent(w.get(), &enter);
                QDropEvent drop(QPointF(200, 300), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
                drop.ignore();
                QCoreApplication::sendEvent(w.get(), &drop);
                QVERIFY(drop.isAccepted());
            } else {
                QTest::keyClick(w.get(), Qt::Key_Escape);
            }
        });
        fx_.open(*w, media("mpeg4.avi"));
        QVERIFY(!w->VideoLoaded);
        QVERIFY(!w->VideoView1->hasPicture());
        QCOMPARE(w->LabelFrameCount->text(), QStringLiteral("Frame Count:"));
        QCOMPARE(w->LabelFrameWidth->text(), QStringLiteral("Frame Width:"));
        QVERIFY(w->StatusBar->SimpleText().isEmpty());

        // What was asked comes next, from the event loop.
        QCoreApplication::processEvents();
        if (how == "close") {
            QTRY_VERIFY(!w->isVisible());
        } else if (how == "escape") {
            QVERIFY(w->isVisible());
            QVERIFY(!w->VideoLoaded);
            QCOMPARE(fx_.dialogs.size(), 1);
        } else {
            QTRY_VERIFY(w->VideoLoaded);
            QCOMPARE(w->txtFile->text(), other);
            QCOMPARE(w->VideoFileIn->FileName(), other.toStdString());
            QCOMPARE(fx_.dialogs.size(), how.startsWith("browse") ? 2 : 1);
            QCOMPARE(gate->openings.load(), 2);
        }
        QVERIFY(fx_.boxes.isEmpty());
        // The window does not wait for the held opening to notice; it does soon after.
        QTRY_VERIFY(gate->cancelSeen);
    }
};

QTEST_MAIN(LongOpeningTest)
#include "long_opening_test.moc"
