// Interval capture in the main window, offscreen: "play and save per frames" and
// the capture timer's ticks, driven directly (a tick is sent to the timer as the
// event loop would send it); nothing waits on time. Message boxes are answered
// through their seam.
//
// The clip h264_bframes.mp4 has 50 frames of 96x64, one every 40 ms, each with its
// own picture; reading past its last frame puts the slider on 100.

#include "window_checks.h"
#include "window_fixture.h"

#include "tests/common/scratch_mount.h"
#include "video/video_file.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <cstring>
#include <functional>
#include <system_error>

using namespace framesift;
using namespace framesift::test;

namespace {

const QString kNoInterval = QStringLiteral("please choose the time interval!");

}  // namespace

class CaptureTest : public QObject {
    Q_OBJECT
    std::unique_ptr<test::WindowFixture> fx_;
    QString out_;  // the output folder of the test
    QString folder_;  // the clip's folder in it

    // The window with the clip open, BMP chosen, capture switched on with the
    // interval entry `interval` (-1: none) and the output folder made and chosen.
    std::unique_ptr<frmmain> ready(int interval = 0, const char* clip = "h264_bframes.mp4") {
        auto w = fx_->startWith(clip);
        if (!w) return nullptr;
        w->cmbFormat->setCurrentIndex(w->cmbFormat->findText("BMP"));
        w->txtOutPath->setText(out_);
        w->Check1->setChecked(true);
        w->Combo1->setCurrentIndex(interval);
        fx_->boxes.clear();
        fx_->answer.clear();  // the next dialog is cancelled, not given the clip
        return w;
    }

    // One tick of the capture timer, through its connection; false when it is off.
    static bool tick(frmmain& w) {
        if (!w.Timer2->isActive()) return false;
        QTimerEvent e(w.Timer2->timerId());
        QCoreApplication::sendEvent(w.Timer2, &e);
        return true;
    }
    // Ticks until the timer is off, at most `limit` times; how many ticked.
    static int run(frmmain& w, int limit = 200) {
        int n = 0;
        while (n < limit && tick(w)) ++n;
        return n;
    }

    // Message boxes answered with Ok as the fixture answers them, `during` run
    // inside each one, as if the event loop delivered it while the box waits.
    void answerBoxes(std::function<void()> during) {
        SetMsgBoxHandler([this, during](const MsgBoxRequest& r) {
            fx_->boxes << r;
            if (during) during();
            return MsgResult::Ok;
        });
    }

    // The busy state: of the window's action controls only the stop button.
    static QString notBusy(frmmain& w) {
        QList<QWidget*> wrong;
        for (QWidget* c : w.Members(frmmain::Group::CaptureLocks))
            if (c->isEnabled()) wrong << c;
        if (!w.cmdstop->isEnabled()) wrong << w.cmdstop;
        return names(wrong);
    }
    // What is disabled of the controls that a refused click gives back.
    static QString notNormal(frmmain& w) {
        QList<QWidget*> wrong;
        for (QWidget* c : w.Members(frmmain::Group::CaptureLocks))
            if (!c->isEnabled()) wrong << c;
        if (!w.cmdstop->isEnabled()) wrong << w.cmdstop;
        return names(wrong);
    }

private slots:
    void init() {
        fx_.reset();
        fx_ = std::make_unique<test::WindowFixture>();
        QVERIFY(fx_->enter());
        out_ = fx_->dir + "/out";
        folder_ = out_ + "/h264_bframes";
        QVERIFY(QDir().mkpath(out_));
    }
    void cleanupTestCase() { fx_.reset(); }

    // A whole run: the click saves the frame on screen and starts the timer; each
    // tick saves when the frame has reached the capture number, then steps; the
    // run ends on the tick whose step puts the slider on 100, as the stop does.
    void wholeRun_data() {
        QTest::addColumn<int>("interval");
        QTest::addColumn<int>("start");  // the frame on screen at the click
        QTest::addColumn<double>("step");
        QTest::addColumn<QList<int>>("pictures");
        QTest::newRow("10 frames from the first") << 0 << 1 << 10.0 << QList<int>{1, 11, 21, 31, 41};
        QTest::newRow("20 frames, blanks after the text") << 1 << 1 << 20.0 << QList<int>{1, 21, 41};
        // Started past the capture number: it catches up at once, then steps from there.
        QTest::newRow("10 frames from frame 17") << 0 << 17 << 10.0 << QList<int>{17, 27, 37, 47};
        QTest::newRow("30 frames from frame 45") << 2 << 45 << 30.0 << QList<int>{45};
    }
    void wholeRun() {
        QFETCH(int, interval);
        QFETCH(int, start);
        QFETCH(double, step);
        QFETCH(QList<int>, pictures);
        auto w = ready(interval);
        QVERIFY(w);
        for (int n = 1; n < start; ++n) w->cmdNextFrame_Click();
        QCOMPARE(w->VideoFileIn->CurrentFrame(), start);

        w->Command1->click();
        QCOMPARE(entries(folder_), frameNames({start}, ".bmp"));
        QVERIFY(w->Timer2->isActive());
        QCOMPARE(notBusy(*w), QString());
        // The first tick saves the same frame again, over the click's picture.
        QFile::remove(folder_ + QStringLiteral("/Frame%1.bmp").arg(start));
        QVERIFY(tick(*w));
        QCOMPARE(entries(folder_), frameNames({start}, ".bmp"));
        QCOMPARE(w->CaptureStep, step);
        QCOMPARE(w->NextCaptureFrame, start + int(step));
        QCOMPARE(w->VideoFileIn->CurrentFrame(), start + 1);
        QCOMPARE(notBusy(*w), QString());

        // One tick for each later frame, the last one's step reading past the end
        // and ending the run, then one that finds the stop and switches the timer off.
        QCOMPARE(run(*w), 50 - start + 1);
        QCOMPARE(fx_->boxes.size(), 0);
        QCOMPARE(entries(folder_), frameNames(pictures, ".bmp"));
        QCOMPARE(picturesAreFrames(media("h264_bframes.mp4"), folder_, pictures, ".bmp"), QString());
        QCOMPARE(w->NextCaptureFrame, 1);
        QVERIFY(w->StopRequested);
        QCOMPARE(w->Slider1->value(), 0);
        QCOMPARE(w->VideoFileIn->CurrentFrame(), 1);
        // As the stop leaves it: every button, the capture pair as the check box says.
        QCOMPARE(notNormal(*w), QString());
        QVERIFY(!w->Timer1->isActive());
    }

    // The stop button ends a run at the next tick, and the next run counts from 1.
    void stopButton() {
        auto w = ready();
        QVERIFY(w);
        w->Command1->click();
        for (int i = 0; i < 5; ++i) QVERIFY(tick(*w));
        w->cmdstop->click();
        QVERIFY(tick(*w));
        QVERIFY(!w->Timer2->isActive());
        QCOMPARE(w->NextCaptureFrame, 1);
        QCOMPARE(w->Slider1->value(), 0);
        QCOMPARE(notNormal(*w), QString());
        QCOMPARE(entries(folder_), frameNames({1}, ".bmp"));
    }

    // The click's refusals: what each says, and the window and timers after it.
    void refused_data() {
        QTest::addColumn<QString>("input");   // "" leaves the input box empty
        QTest::addColumn<int>("interval");
        QTest::addColumn<QString>("output");  // below the test's folder
        QTest::addColumn<QString>("box");     // "?": the refused folder name's box
        QTest::addColumn<bool>("busy");       // the window stays locked
        QTest::newRow("no input file") << "" << 0 << "out" << kNoInput << false;
        QTest::newRow("no interval") << "h264_bframes.mp4" << -1 << "out" << kNoInterval << false;
        QTest::newRow("output folder missing") << "h264_bframes.mp4" << 0 << "missing" << kNoOutputFolder << true;
        // The refused file's name stays in the box, the old video's picture on screen.
        QTest::newRow("refused file, no video open") << "text.txt" << 0 << "out" << kNoVideo << false;
        QTest::newRow("base name ..") << "...mp4" << 0 << "out" << "?" << false;
    }
    void refused() {
        QFETCH(QString, input);
        QFETCH(int, interval);
        QFETCH(QString, output);
        QFETCH(QString, box);
        QFETCH(bool, busy);
        auto w = fx_->start();
        QVERIFY(w);
        QString path;
        if (input == "...mp4") {
            QVERIFY(QDir().mkpath(fx_->dir + "/in"));
            path = fx_->dir + "/in/...mp4";
            QVERIFY(QFile::copy(media("h264_bframes.mp4"), path));
        } else if (!input.isEmpty()) {
            fx_->open(*w, media("h264_bframes.mp4"));
            QVERIFY(w->VideoLoaded);
            path = media(input.toUtf8().constData());
        }
        if (!path.isEmpty()) fx_->open(*w, path);
        w->txtOutPath->setText(fx_->dir + "/" + output);
        w->Check1->setChecked(true);
        w->Combo1->setCurrentIndex(interval);
        // A playback runs, from some way into the video.
        w->Slider1->setValue(40);
        w->play->click();
        QVERIFY(w->Timer1->isActive());
        fx_->boxes.clear();

        // Play has disabled the button; the handler runs as a tick would run it.
        w->Command1_Click();
        QCOMPARE(fx_->boxes.size(), 1);
        const MsgBoxRequest& b = fx_->boxes[0];
        if (box == "?")
            QVERIFY2(b.prompt.contains("\"" + path + "\""), qPrintable(b.prompt));
        else
            QCOMPARE(b.prompt, box);
        QCOMPARE(b.buttons, MsgButtons::Ok);
        QCOMPARE(b.title, QString("Framesift"));
        QCOMPARE(b.icon, box == kNoInterval ? MsgIcon::Question : MsgIcon::None);
        if (box == kNoInterval) QCOMPARE(b.defaultButton, MsgDefault::Second);
        QVERIFY(!w->Timer2->isActive());
        QCOMPARE(entries(out_), QStringList());
        QVERIFY(!QFileInfo::exists(fx_->dir + "/missing"));
        QCOMPARE(busy ? notBusy(*w) : notNormal(*w), QString());
        // Only the missing interval stops the playback and rewinds.
        QCOMPARE(w->Timer1->isActive(), box != kNoInterval);
        QCOMPARE(w->Slider1->value(), box == kNoInterval ? 0 : 40);
        if (busy) {
            w->cmdstop->click();
            QCOMPARE(notNormal(*w), QString());
        }
    }

    // The output folder goes away during a run: each due capture says so, one box at
    // a time, and the run goes on to the end. A tick that comes while a box waits
    // does nothing.
    void outputFolderRemoved() {
        auto w = ready();
        QVERIFY(w);
        w->Command1->click();
        for (int i = 0; i < 5; ++i) QVERIFY(tick(*w));
        QVERIFY(QDir(out_).removeRecursively());
        int ticksInBoxes = 0;
        QList<int> framesInBoxes;
        answerBoxes([&] {
            const int frame = w->VideoFileIn->CurrentFrame();
            framesInBoxes << frame;
            ticksInBoxes += tick(*w);
            QCOMPARE(w->VideoFileIn->CurrentFrame(), frame);
        });
        QCOMPARE(run(*w), 50 - 6 + 2);  // frames 6 to 50, then the stop
        QCOMPARE(ticksInBoxes, 4);
        QCOMPARE(framesInBoxes, (QList<int>{11, 21, 31, 41}));
        QCOMPARE(fx_->boxes.size(), 4);
        for (const MsgBoxRequest& b : fx_->boxes) QCOMPARE(b.prompt, kNoOutputFolder);
        QVERIFY(!QFileInfo::exists(out_));
        QCOMPARE(notNormal(*w), QString());
    }

    // The disk refuses a picture: the run ends as the stop ends it and says so once,
    // naming the file and the reason; the pictures before it are whole.
    void diskFails_data() { test::diskFailureRows("full, mid-run", "read-only, at the click"); }
    void diskFails() {
        QFETCH(bool, readOnly);
        QFETCH(QString, reason);
        // Three pictures of 96x64 fit, not four.
        TmpfsMount disk(out_.toStdString(), 0, "size=64k");
        if (!disk.ok()) QSKIP(qPrintable("cannot mount a small tmpfs here: " + QString::fromStdString(disk.reason())));
        if (readOnly) {
            QVERIFY(QDir().mkpath(folder_));
            QVERIFY(disk.makeReadOnly());
        }
        auto w = ready();
        QVERIFY(w);
        int ticksInBoxes = 0;
        answerBoxes([&] { ticksInBoxes += tick(*w); });
        w->Command1->click();
        run(*w);
        QCOMPARE(fx_->boxes.size(), 1);
        QCOMPARE(ticksInBoxes, 1);
        const MsgBoxRequest& b = fx_->boxes[0];
        QCOMPARE(b.icon, MsgIcon::Critical);
        QCOMPARE(b.buttons, MsgButtons::Ok);
        const QStringList written = entries(folder_);
        QList<int> numbers;
        for (int i = 0; i < written.size(); ++i) numbers << (i == 0 ? 1 : 10 * i + 1);
        const int failed = written.isEmpty() ? 1 : 10 * int(written.size()) + 1;
        QVERIFY2(b.prompt.contains(QStringLiteral("\"%1/Frame%2.bmp\": ").arg(folder_).arg(failed) + reason),
                 qPrintable(b.prompt));
        QCOMPARE(written, frameNames(numbers, ".bmp"));
        if (readOnly)
            QVERIFY(written.isEmpty());
        else
            QVERIFY2(written.size() >= 2 && written.size() < 5, qPrintable(written.join(' ')));
        QCOMPARE(picturesAreFrames(media("h264_bframes.mp4"), folder_, numbers, ".bmp"), QString());
        QVERIFY(!w->Timer2->isActive());
        QCOMPARE(w->NextCaptureFrame, 1);
        QCOMPARE(notNormal(*w), QString());
    }

    // No format chosen: the run plays through and writes nothing, saying nothing.
    void noFormat() {
        auto w = ready();
        QVERIFY(w);
        w->cmbFormat->setCurrentIndex(-1);
        w->Command1->click();
        QVERIFY(w->Timer2->isActive());
        QCOMPARE(run(*w), 51);  // frames 1 to 50 (the last step reads past the end), the stop
        QCOMPARE(fx_->boxes.size(), 0);
        QCOMPARE(entries(out_), QStringList{"h264_bframes"});
        QCOMPARE(entries(folder_), QStringList());
        QCOMPARE(notNormal(*w), QString());
    }

    // The raster format gives back the two Browse buttons at every capture; the
    // input one ends the run.
    void rasterGivesBackBrowse() {
        auto w = ready();
        QVERIFY(w);
        w->cmbFormat->setCurrentIndex(w->cmbFormat->findText("ras"));
        w->Command1->click();
        QCOMPARE(entries(folder_), QStringList{"Frame1.ras"});
        QVERIFY(w->cmdFile->isEnabled());
        QVERIFY(w->Command2->isEnabled());
        QVERIFY(!w->play->isEnabled());
        QVERIFY(!w->cmbFormat->isEnabled());
        fx_->answer.clear();  // the open dialog is cancelled
        w->cmdFile->click();
        QVERIFY(!w->Timer2->isActive());
    }
};

QTEST_MAIN(CaptureTest)
#include "capture_test.moc"
