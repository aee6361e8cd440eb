// Moving through a video in the main window, playback and stop, offscreen. The
// handlers and the playback timer's ticks are driven directly; nothing waits on
// time. Message boxes and the open dialog are answered through their seams.
//
// The clip h264_bframes.mp4 has 50 frames, one every 40 ms, and lasts 2000 ms, so
// one percent of the slider is 20 ms and frame n starts at (n - 1) * 40 ms.

#include "window_fixture.h"

#include "app/status_bar.h"
#include "video/video_file.h"
#include "video/window/video_view.h"

#include <QCheckBox>
#include <QMap>
#include <QWheelEvent>
#include <QComboBox>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <algorithm>

using namespace framesift;
using test::media;

namespace {
QString shown(int ms, int frame) {
    return QStringLiteral("Current Time: %1ms    Current Frame: %2").arg(ms).arg(frame);
}
QString frameShown(int frame) { return shown((frame - 1) * 40, frame); }
}  // namespace

class NavigationTest : public QObject {
    Q_OBJECT
    test::WindowFixture fx_;

    std::unique_ptr<frmmain> start() { return fx_.start(); }
    std::unique_ptr<frmmain> startWithClip() { return fx_.startWith("h264_bframes.mp4"); }
    void open(frmmain& w, const QString& path) { fx_.open(w, path); }
    // One tick of the playback timer, through its connection as the event loop runs it.
    static bool tick(frmmain& w) {
        if (!w.Timer1->isActive()) return false;
        QTimerEvent e(w.Timer1->timerId());
        QCoreApplication::sendEvent(w.Timer1, &e);
        return true;
    }
    static QList<QWidget*> playEnables(frmmain& w) {
        return {w.cmdFile, w.cmbFormat, w.Command2, w.Command3, w.play,
                w.cmdstop, w.cmdNextFrame, w.cmdSavePictureAs, w.Command5};
    }

private slots:
    void init() { QVERIFY(fx_.enter()); }

    // Slider position to time: divided first, halves to the even neighbour.
    void sliderTime_data() {
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("duration");
        QTest::addColumn<int>("expected");
        QTest::newRow("half of 10 s") << 50 << 10000 << 5000;
        QTest::newRow("0.5 ms rounds down to even 0") << 25 << 2 << 0;
        QTest::newRow("1.5 ms rounds up to even 2") << 75 << 2 << 2;
        QTest::newRow("2.5 ms rounds down to even 2") << 25 << 10 << 2;
        QTest::newRow("7.5 ms rounds up to even 8") << 75 << 10 << 8;
        QTest::newRow("start") << 0 << 2000 << 0;
        QTest::newRow("end") << 100 << 2000 << 2000;
        QTest::newRow("long video, no overflow") << 99 << 2000000000 << 1980000000;
    }
    void sliderTime() {
        QFETCH(int, value);
        QFETCH(int, duration);
        QFETCH(int, expected);
        QCOMPARE(frmmain::SliderTime(value, 100, duration), expected);
    }

    // Frame time to slider position: the same rounding, never outside the slider.
    void sliderValue_data() {
        QTest::addColumn<int>("time");
        QTest::addColumn<int>("duration");
        QTest::addColumn<int>("expected");
        QTest::newRow("2500 of 10000 ms") << 2500 << 10000 << 25;
        QTest::newRow("12.5 rounds down to even 12") << 128 << 1024 << 12;
        QTest::newRow("37.5 rounds up to even 38") << 384 << 1024 << 38;
        QTest::newRow("99.5 reaches the end") << 1990 << 2000 << 100;
        QTest::newRow("last frame's start") << 1960 << 2000 << 98;
        QTest::newRow("past the end clamps") << 2600 << 2000 << 100;
        QTest::newRow("before the start clamps") << -40 << 2000 << 0;
        QTest::newRow("no duration stays at the start") << 40 << 0 << 0;
    }
    void sliderValue() {
        QFETCH(int, time);
        QFETCH(int, duration);
        QFETCH(int, expected);
        QCOMPARE(frmmain::SliderValue(time, duration, 100), expected);
    }

    // Moving the slider shows the last frame at or before its time, and the read
    // position stands right after it.
    void sliderShowsExactFrame_data() {
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("frame");
        QTest::newRow("start") << 0 << 1;
        QTest::newRow("1000 ms, a frame's own time") << 50 << 26;
        QTest::newRow("740 ms, between frames") << 37 << 19;
        QTest::newRow("one percent: 20 ms") << 1 << 1;
        QTest::newRow("1980 ms: the last frame") << 99 << 50;
        QTest::newRow("the end") << 100 << 50;
    }
    void sliderShowsExactFrame() {
        QFETCH(int, value);
        QFETCH(int, frame);
        auto w = startWithClip();
        QVERIFY(w);
        w->Slider1->setValue(90);
        QCOMPARE(w->StatusBar->SimpleText(), frameShown(46));
        w->Slider1->setValue(value);
        QCOMPARE(w->StatusBar->SimpleText(), frameShown(frame));
        QCOMPARE(w->FrameBuffer.number(), frame);
        QVERIFY(w->VideoView1->hasPicture());
        w->cmdNextFrame_Click();
        QCOMPARE(w->StatusBar->SimpleText(), frame < 50 ? frameShown(frame + 1) : QString("no Picture"));
        QVERIFY(fx_.boxes.isEmpty());
    }

    // With no video open the slider, the step and playback change nothing; the
    // preview type still sets the size mode.
    void nothingOpen() {
        auto w = start();
        QVERIFY(w);
        w->Slider1->setValue(60);
        w->cmdNextFrame_Click();
        QCOMPARE(w->Slider1->value(), 60);
        w->play->click();
        QVERIFY(w->Timer1->isActive());
        for (int i = 0; i < 3; ++i) QVERIFY(tick(*w));
        QCOMPARE(w->Slider1->value(), 60);
        w->cmdstop->click();
        QCOMPARE(w->Slider1->value(), 0);
        QVERIFY(tick(*w));
        QVERIFY(!w->Timer1->isActive());
        QCOMPARE(w->StatusBar->SimpleText(), QString());
        QVERIFY(!w->VideoView1->hasPicture());
        w->ComboVideoSize->setCurrentIndex(7);
        QCOMPARE(w->VideoView1->SizeMode(), 7);
        QVERIFY(fx_.boxes.isEmpty());
    }

    // The step moves the slider to the frame's percentage without seeking: the
    // frames keep coming in order. In vfr.mkv (2776 ms) most frames lie after the
    // time of their rounded percentage, where a seek would land on the frame before.
    void stepMovesSliderWithoutSeek() {
        auto w = start();
        QVERIFY(w);
        open(*w, media("vfr.mkv"));
        QCOMPARE(w->VideoFileIn->VideoDuration(), 2776);
        const QList<QPair<int, int>> timeAndSlider = {{40, 1}, {80, 3}, {120, 4}, {200, 7}, {240, 9}, {280, 10}};
        int frame = 1;
        for (const auto& [time, slider] : timeAndSlider) {
            w->cmdNextFrame_Click();
            QCOMPARE(w->StatusBar->SimpleText(), shown(time, ++frame));
            QCOMPARE(w->Slider1->value(), slider);
            QVERIFY(!w->UpdatingSlider);
        }
        // The handler called while the step holds the guard computes but does not seek.
        w->UpdatingSlider = true;
        w->Slider1_Change();
        w->UpdatingSlider = false;
        w->cmdNextFrame_Click();
        QCOMPARE(w->StatusBar->SimpleText(), shown(360, 8));
    }

    // Past the last frame the step shows no picture and still moves the slider from
    // the engine's time, which reads the duration there.
    void emptyFrameDuringStep() {
        auto w = startWithClip();
        QVERIFY(w);
        w->Slider1->setValue(98);  // 1960 ms: the last frame
        QCOMPARE(w->StatusBar->SimpleText(), frameShown(50));
        for (int i = 0; i < 2; ++i) {
            w->cmdNextFrame_Click();
            QCOMPARE(w->StatusBar->SimpleText(), QString("no Picture"));
            QVERIFY(w->FrameBuffer.empty());
            QVERIFY(!w->VideoView1->hasPicture());
            QCOMPARE(w->Slider1->value(), 100);
        }
        QVERIFY(fx_.boxes.isEmpty());
    }

    // Choosing a size mode keeps the frame on screen and the read position.
    void sizeModeKeepsFrame() {
        auto w = startWithClip();
        QVERIFY(w);
        w->cmdNextFrame_Click();
        for (int entry : {0, 7}) {
            w->ComboVideoSize->setCurrentIndex(entry);
            QCOMPARE(w->VideoView1->SizeMode(), entry);
            QCOMPARE(w->StatusBar->SimpleText(), frameShown(2));
            QCOMPARE(w->VideoView1->picture().size(), QSize(96, 64));
        }
        w->cmdNextFrame_Click();
        QCOMPARE(w->StatusBar->SimpleText(), frameShown(3));
    }

    // Play turns the window to playing: the playback timer at 5 ms, capture off and
    // its controls locked, the other buttons enabled whatever they were. It plays
    // to the end, where the slider stays at 100 and play starts again from the top.
    void playToTheEndAndAgain() {
        auto w = startWithClip();
        QVERIFY(w);
        // As capture leaves the window: everything locked but stop, its timer running.
        w->SetControlsEnabled(false);
        w->Check1->setChecked(true);
        w->Command1->setEnabled(true);
        w->Combo1->setEnabled(true);
        w->Timer2->start();
        w->StopRequested = true;

        w->play_Click();  // the button itself is locked
        QVERIFY(w->Timer1->isActive());
        QCOMPARE(w->Timer1->interval(), 5);
        QVERIFY(!w->Timer2->isActive());
        QVERIFY(!w->StopRequested);
        for (QWidget* c : playEnables(*w)) QVERIFY2(c->isEnabled(), qPrintable(c->objectName()));
        for (QWidget* c : {(QWidget*)w->Check1, (QWidget*)w->Command1, (QWidget*)w->Combo1})
            QVERIFY2(!c->isEnabled(), qPrintable(c->objectName()));
        QVERIFY(w->cmdNextFrame->isHidden());

        for (int frame = 2; frame <= 50; ++frame) {
            QVERIFY(tick(*w));
            QCOMPARE(w->StatusBar->SimpleText(), frameShown(frame));
            QCOMPARE(w->Slider1->value(), (frame - 1) * 2);
        }
        // No end test: the timer keeps stepping past the end, the slider stays at 100.
        for (int i = 0; i < 3; ++i) {
            QVERIFY(tick(*w));
            QCOMPARE(w->StatusBar->SimpleText(), QString("no Picture"));
            QCOMPARE(w->Slider1->value(), 100);
        }
        QVERIFY(w->Timer1->isActive());

        w->play->click();
        QCOMPARE(w->Slider1->value(), 0);
        QCOMPARE(w->StatusBar->SimpleText(), frameShown(1));
        QVERIFY(tick(*w));
        QVERIFY(tick(*w));
        QCOMPARE(w->StatusBar->SimpleText(), frameShown(3));
        QVERIFY(fx_.boxes.isEmpty());
    }

    // Play with the slider at 100 rewinds and switches the timer on without
    // clearing the stop flag: with no stop since playback began it plays on; after
    // a stop the first tick ends it and a second press plays.
    void playAtTheEnd_data() {
        QTest::addColumn<bool>("stopBefore");
        QTest::newRow("playing, no stop before") << false;
        QTest::newRow("stopped before") << true;
    }
    void playAtTheEnd() {
        QFETCH(bool, stopBefore);
        auto w = startWithClip();
        QVERIFY(w);
        w->play->click();
        QVERIFY(tick(*w));
        if (stopBefore) {
            w->cmdstop->click();
            QVERIFY(tick(*w));
            QVERIFY(!w->Timer1->isActive());
        }
        w->Slider1->setValue(100);
        QCOMPARE(w->StatusBar->SimpleText(), frameShown(50));
        w->SetControlsEnabled(false);  // play at the end leaves the buttons alone

        w->play_Click();
        QCOMPARE(w->StopRequested, stopBefore);
        QVERIFY(w->Timer1->isActive());
        QCOMPARE(w->Slider1->value(), 0);
        QCOMPARE(w->StatusBar->SimpleText(), frameShown(1));
        QVERIFY(!w->cmdFile->isEnabled());
        QVERIFY(!w->Check1->isEnabled());
        QVERIFY(tick(*w));
        if (stopBefore) {
            QVERIFY(!w->Timer1->isActive());
            QCOMPARE(w->Slider1->value(), 0);
            QCOMPARE(w->StatusBar->SimpleText(), frameShown(1));
            w->play_Click();
            QVERIFY(!w->StopRequested);
            QVERIFY(tick(*w));
        }
        QVERIFY(w->Timer1->isActive());
        QCOMPARE(w->StatusBar->SimpleText(), frameShown(2));
        QCOMPARE(w->Slider1->value(), 2);
    }

    // Stop while playing rewinds at once and the timer ends at its next tick,
    // which steps no more.
    void stopWhilePlaying() {
        auto w = startWithClip();
        QVERIFY(w);
        w->play->click();
        for (int i = 0; i < 20; ++i) QVERIFY(tick(*w));
        QCOMPARE(w->StatusBar->SimpleText(), frameShown(21));
        w->cmdstop->click();
        QVERIFY(w->StopRequested);
        QCOMPARE(w->Slider1->value(), 0);
        QCOMPARE(w->StatusBar->SimpleText(), frameShown(1));
        QVERIFY(w->Timer1->isActive());  // stopping: until the next tick
        QVERIFY(tick(*w));
        QVERIFY(!w->Timer1->isActive());
        QCOMPARE(w->StatusBar->SimpleText(), frameShown(1));
        QCOMPARE(w->Slider1->value(), 0);
    }

    // Stop with nothing playing: the flag is set and the slider goes to 0, which
    // seeks only when it moves.
    void stopWhileIdle_data() {
        QTest::addColumn<int>("slider");
        QTest::addColumn<int>("nextFrame");
        QTest::newRow("slider at 40: back to the first frame") << 40 << 2;
        QTest::newRow("slider at 0: read position untouched") << 0 << 31;
    }
    void stopWhileIdle() {
        QFETCH(int, slider);
        QFETCH(int, nextFrame);
        auto w = startWithClip();
        QVERIFY(w);
        w->Slider1->setValue(slider);
        w->VideoFileIn->SeekTime(1200);  // frame 31, unless stop seeks
        w->cmdstop->click();
        QVERIFY(w->StopRequested);
        QVERIFY(!w->Timer1->isActive());
        QCOMPARE(w->Slider1->value(), 0);
        QCOMPARE(w->StatusBar->SimpleText(), frameShown(1));
        w->cmdNextFrame_Click();
        QCOMPARE(w->StatusBar->SimpleText(), frameShown(nextFrame));
    }

    // Stop puts every button back; Check1 decides Command1 and Combo1.
    void stopFollowsCheck1_data() {
        QTest::addColumn<bool>("checked");
        QTest::newRow("checked") << true;
        QTest::newRow("unchecked") << false;
    }
    void stopFollowsCheck1() {
        QFETCH(bool, checked);
        auto w = start();
        QVERIFY(w);
        w->Check1->setChecked(checked);
        w->SetControlsEnabled(false);
        w->Check1->setEnabled(false);
        w->Command1->setEnabled(!checked);
        w->Combo1->setEnabled(!checked);
        w->cmdstop_Click();
        QCOMPARE(w->Command1->isEnabled(), checked);
        QCOMPARE(w->Combo1->isEnabled(), checked);
        QVERIFY(w->Check1->isEnabled());
        for (QWidget* c : playEnables(*w)) QVERIFY2(c->isEnabled(), qPrintable(c->objectName()));
    }

    // The user's changes to the slider (keys, wheel, a drag) only mark a seek as
    // due: the burst is handled, the window stays free, and once the event loop
    // comes round one seek shows the exact frame at the last position.
    void userMovesSeekOnce_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("times");
        QTest::addColumn<int>("value");
        QTest::newRow("Right, ten times") << "Right" << 10 << 40;
        QTest::newRow("Left, ten times") << "Left" << 10 << 20;
        QTest::newRow("Page Up, three times") << "PageUp" << 3 << 60;
        QTest::newRow("Page Down, five times: kept at 0") << "PageDown" << 5 << 0;
        QTest::newRow("End") << "End" << 1 << 100;
        QTest::newRow("wheel, ten notches towards the start") << "wheel" << 10 << 0;
        QTest::newRow("wheel, two notches towards the end") << "wheel back" << 2 << 36;
        QTest::newRow("drag") << "drag" << 20 << 49;
    }
    void userMovesSeekOnce() {
        QFETCH(QString, how);
        QFETCH(int, times);
        QFETCH(int, value);
        auto w = startWithClip();
        QVERIFY(w);
        w->Slider1->setValue(30);  // the program's change: sought at once
        QCOMPARE(w->StatusBar->SimpleText(), frameShown(16));
        const int seeks = w->SliderSeeks();

        QSlider& s = *w->Slider1;
        const QMap<QString, Qt::Key> keys = {{"Right", Qt::Key_Right}, {"Left", Qt::Key_Left},
                                             {"PageUp", Qt::Key_PageUp}, {"PageDown", Qt::Key_PageDown},
                                             {"End", Qt::Key_End}};
        for (int i = 0; i < times; ++i) {
            if (keys.contains(how)) {
                QTest::keyClick(&s, keys[how]);
            } else if (how.startsWith("wheel")) {
                const QPoint at = s.rect().center();
                QWheelEvent e(at, s.mapToGlobal(at), QPoint(), QPoint(0, how == "wheel" ? -120 : 120),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
                QCoreApplication::sendEvent(&s, &e);
            } else {
                s.setSliderDown(true);
                s.setSliderPosition(30 + i);  // what a mouse move on the handle does
                if (i == times - 1) s.setSliderDown(false);
            }
        }
        QCOMPARE(s.value(), value);
        QCOMPARE(w->SliderSeeks(), seeks);
        QCOMPARE(w->StatusBar->SimpleText(), frameShown(16));
        QCoreApplication::processEvents();
        QCOMPARE(w->SliderSeeks(), seeks + 1);
        const int frame = std::min(value / 2 + 1, 50);
        QCOMPARE(w->StatusBar->SimpleText(), frameShown(frame));
        QCOMPARE(w->FrameBuffer.number(), frame);
        QCOMPARE(s.value(), value);
        // The read position stands right after the frame shown.
        w->cmdNextFrame_Click();
        QCOMPARE(w->FrameBuffer.number(), frame < 50 ? frame + 1 : 0);
        QCoreApplication::processEvents();
        QCOMPARE(w->SliderSeeks(), seeks + 1);
        QVERIFY(fx_.boxes.isEmpty());
    }

    // A key held down: the moves that arrive while a seek runs are sought together
    // by the next one, and the window shows each position it reaches exactly.
    void movesDuringASeekWaitForIt() {
        auto w = startWithClip();
        QVERIFY(w);
        const int seeks = w->SliderSeeks();
        QTest::keyClick(w->Slider1, Qt::Key_PageUp);
        QCoreApplication::processEvents();
        QCOMPARE(w->StatusBar->SimpleText(), frameShown(6));  // 10: 200 ms
        for (int i = 0; i < 4; ++i) QTest::keyClick(w->Slider1, Qt::Key_PageUp);
        QCoreApplication::processEvents();
        QCOMPARE(w->SliderSeeks(), seeks + 2);
        QCOMPARE(w->StatusBar->SimpleText(), frameShown(26));  // 50: 1000 ms
    }

    // The program's own changes seek before the statement that makes them returns,
    // and take the place of a seek still due for the user; the frame step's own
    // slider moves seek nothing, and a step goes on from the position the user
    // chose even when the event loop has not sought it yet.
    void programChangesSeekAtOnce() {
        auto w = startWithClip();
        QVERIFY(w);
        QTest::keyClick(w->Slider1, Qt::Key_End);
        w->Slider1->setValue(50);  // as stop, play or an extraction set it
        QCOMPARE(w->StatusBar->SimpleText(), frameShown(26));
        const int seeks = w->SliderSeeks();
        QCoreApplication::processEvents();
        QCOMPARE(w->SliderSeeks(), seeks);
        QCOMPARE(w->StatusBar->SimpleText(), frameShown(26));

        for (int i = 0; i < 2; ++i) QTest::keyClick(w->Slider1, Qt::Key_PageUp);  // 70: 1400 ms, frame 36
        w->cmdNextFrame_Click();
        QCOMPARE(w->StatusBar->SimpleText(), frameShown(37));
        QCOMPARE(w->Slider1->value(), 72);
        QCOMPARE(w->SliderSeeks(), seeks + 1);
        QCoreApplication::processEvents();
        QCOMPARE(w->SliderSeeks(), seeks + 1);
        QCOMPARE(w->StatusBar->SimpleText(), frameShown(37));
        QVERIFY(fx_.boxes.isEmpty());
    }

    // An engine failure inside these handlers stops playback and is told once, in
    // words; the window then plays another video as before. The file is cut to
    // nothing under the engine, which must read it again from the start to go back
    // into the first group of pictures. (Removing it would not do: the engine
    // holds the file it opened.)
    void failureToldOnce_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("tick after a seek") << "tick";
        QTest::newRow("slider") << "slider";
        QTest::newRow("the user's slider move") << "key";
        QTest::newRow("play at the end rewinds") << "play at the end";
        QTest::newRow("stop rewinds") << "stop";
    }
    void failureToldOnce() {
        QFETCH(QString, how);
        const QString clip = fx_.dir + "/clip.mp4";
        QVERIFY(QFile::copy(media("h264_bframes.mp4"), clip));
        auto w = start();
        QVERIFY(w);
        open(*w, clip);
        w->play->click();
        for (int i = 0; i < 30; ++i) QVERIFY(tick(*w));
        QCOMPARE(w->Slider1->value(), 60);
        QVERIFY(QFile::resize(clip, 0));

        if (how == "tick") {
            w->VideoFileIn->SeekTime(200);
            QVERIFY(tick(*w));
        } else if (how == "slider") {
            w->Slider1->setValue(10);
        } else if (how == "key") {
            QTest::keyClick(w->Slider1, Qt::Key_Home);
            QCoreApplication::processEvents();
        } else if (how == "play at the end") {
            w->UpdatingSlider = true;  // as the step leaves it at the end
            w->Slider1->setValue(100);
            w->UpdatingSlider = false;
            w->play->click();
        } else {
            w->cmdstop->click();
        }
        QCOMPARE(fx_.boxes.size(), 1);
        QVERIFY(fx_.boxes[0].prompt.startsWith("The video could not be read."));
        QVERIFY2(fx_.boxes[0].prompt.contains(clip), qPrintable(fx_.boxes[0].prompt));
        QCOMPARE(fx_.boxes[0].icon, MsgIcon::Critical);
        QCOMPARE(fx_.boxes[0].title, QString("Framesift"));
        QVERIFY(!w->Timer1->isActive());
        QVERIFY(!w->UpdatingSlider);

        open(*w, media("h264_bframes.mp4"));
        w->play->click();
        QVERIFY(tick(*w));
        QCOMPARE(w->StatusBar->SimpleText(), frameShown(2));
        QCOMPARE(fx_.boxes.size(), 1);
    }
};

QTEST_MAIN(NavigationTest)
#include "navigation_test.moc"
