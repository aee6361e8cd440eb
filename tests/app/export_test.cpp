// The export controls of the main window, offscreen: the format, interval and
// output folder choices, saving the frame on screen, and "Extract all frames".
// Handlers are driven as a click drives them; the folder picker and the message
// boxes are answered through their seams.
//
// The clip h264_bframes.mp4 has 50 frames of 96x64, each with its own picture.

#include "window_checks.h"
#include "window_fixture.h"

#include "app/status_bar.h"
#include "export/export_messages.h"
#include "tests/common/scratch_mount.h"
#include "video/video_file.h"
#include "video/window/video_view.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QRegularExpression>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>


#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <tuple>
#include <vector>

using namespace framesift;
using namespace framesift::test;

namespace {

const QString kOverwrite = QStringLiteral("Do you want to overwrite the existing folder?");

QByteArray contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

void put(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

// Watches the status bar during an extraction: each time the progress bar is
// painted, its text, value and range, and the preview's picture at that moment.
class ProgressWatcher : public QObject {
public:
    struct Seen {
        QString text;
        int value, maximum;
        QSize preview;
    };
    QList<Seen> seen;

    explicit ProgressWatcher(frmmain& w) : w_(w) { w.StatusBar->installEventFilter(this); }

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (o == w_.StatusBar && e->type() == QEvent::ChildAdded)
            if (auto* bar = qobject_cast<QProgressBar*>(static_cast<QChildEvent*>(e)->child()))
                bar->installEventFilter(this);
        if (e->type() == QEvent::Paint)
            if (auto* bar = qobject_cast<QProgressBar*>(o))
                seen << Seen{bar->text(), bar->value(), bar->maximum(), w_.VideoView1->picture().size()};
        return false;
    }

private:
    frmmain& w_;
};

// Runs `f` once, inside an extraction's loop with its locks on: when the progress
// bar is first painted there.
class InsideExtraction : public QObject {
public:
    InsideExtraction(frmmain& w, std::function<void()> f) : f_(std::move(f)) { w.StatusBar->installEventFilter(this); }
    bool ran() const { return ran_; }

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::ChildAdded)
            if (auto* bar = qobject_cast<QProgressBar*>(static_cast<QChildEvent*>(e)->child()))
                bar->installEventFilter(this);
        if (e->type() == QEvent::Paint && qobject_cast<QProgressBar*>(o) && !ran_) {
            ran_ = true;
            f_();
        }
        return false;
    }

private:
    std::function<void()> f_;
    bool ran_ = false;
};

}  // namespace

class ExportTest : public QObject {
    Q_OBJECT
    test::WindowFixture fx_;
    QString out_;  // the output folder of the test

    // The window with `clip` open, BMP chosen and the test's output folder made and chosen.
    std::unique_ptr<frmmain> ready(const char* clip = "h264_bframes.mp4") {
        auto w = fx_.startWith(clip);
        if (!w) return nullptr;
        w->cmbFormat->setCurrentIndex(w->cmbFormat->findText("BMP"));
        w->txtOutPath->setText(out_);
        return w;
    }

    // What every extraction that got past its input check leaves: all buttons back
    // but the capture button, the slider at the start.
    static QString closedState(frmmain& w) {
        QList<QWidget*> wrong;
        for (QWidget* c : QList<QWidget*>{w.play, w.Command2, w.Command3, w.cmdstop, w.cmdNextFrame, w.cmdSavePictureAs, w.Command5,
                           w.cmdFile, w.cmbFormat})
            if (!c->isEnabled()) wrong << c;
        if (w.Command1->isEnabled()) wrong << w.Command1;
        if (w.Slider1->value() != 0) wrong << w.Slider1;
        return names(wrong);
    }

private slots:
    void init() {
        QVERIFY(fx_.enter());
        out_ = fx_.dir + "/out";
        QVERIFY(QDir().mkpath(out_));
    }

    // ------------------------------------------------------------ the choices

    // The check mark switches the interval list and the capture button together;
    // the chosen interval stays chosen.
    void checkBoxSwitchesCapture() {
        auto w = fx_.start();
        QVERIFY(w);
        w->Combo1->setCurrentIndex(2);
        for (bool checked : {true, false, true}) {
            QTest::mouseClick(w->Check1, Qt::LeftButton, {}, QPoint(4, w->Check1->height() / 2));
            QCOMPARE(w->Check1->isChecked(), checked);
            QCOMPARE(w->Combo1->isEnabled(), checked);
            QCOMPARE(w->Command1->isEnabled(), checked);
            QCOMPARE(w->Combo1->currentText(), QString("30 frames"));
        }
    }

    // Each choice is mirrored into the text the settings store keeps, exactly.
    void choicesMirrored() {
        auto w = fx_.start();
        QVERIFY(w);
        w->cmbFormat->setCurrentIndex(w->cmbFormat->findText("j2k"));
        QCOMPARE(w->FormatSetting, QString("j2k"));
        w->Combo1->setCurrentIndex(1);
        QCOMPARE(w->IntervalSetting, QString("20 frames             "));
        fx_.folderAnswer = fx_.dir + "/Ünï out ";
        w->Command2->click();
        QCOMPARE(w->txtOutPath->text(), fx_.dir + "/Ünï out ");
        QCOMPARE(w->OutputFolderSetting, fx_.dir + "/Ünï out ");
        QVERIFY(!w->txtOutPath->isEnabled());
    }

    // The picker gives back the folder's plain path; a cancel changes nothing.
    void folderPicker_data() {
        QTest::addColumn<QString>("picked");
        QTest::addColumn<QString>("shown");
        QTest::newRow("a folder") << "/data/frames" << "/data/frames";
        QTest::newRow("typed with a separator at the end") << "/data/frames/" << "/data/frames";
        QTest::newRow("doubled separators") << "/data//frames" << "/data/frames";
        QTest::newRow("the root keeps its separator") << "/" << "/";
        QTest::newRow("cancel keeps the folder") << "" << "/before";
    }
    void folderPicker() {
        QFETCH(QString, picked);
        QFETCH(QString, shown);
        auto w = fx_.start();
        QVERIFY(w);
        w->txtOutPath->setText("/before");
        fx_.folderAnswer = picked;
        w->Command2->click();
        QCOMPARE(fx_.folderPickers.size(), 1);
        QCOMPARE(fx_.folderPickers[0].first, QString("Select a folder"));
        QCOMPARE(fx_.folderPickers[0].second, w.get());
        QCOMPARE(w->txtOutPath->text(), shown);
        QCOMPARE(w->OutputFolderSetting, shown);
    }

    // The picker starts in the output folder, so that a folder beside it is a click
    // away; in the user's home when there is none or it has gone.
    void folderPickerStartsInOutputFolder_data() {
        QTest::addColumn<QString>("folder");  // under the test's own folder; "" none
        QTest::addColumn<bool>("exists");
        QTest::addColumn<bool>("startsThere");
        QTest::newRow("the output folder") << "out" << true << true;
        QTest::newRow("a folder with blanks") << "my pictures/frames" << true << true;
        QTest::newRow("a folder that has gone") << "gone" << false << false;
        QTest::newRow("no folder yet") << "" << false << false;
    }
    void folderPickerStartsInOutputFolder() {
        QFETCH(QString, folder);
        QFETCH(bool, exists);
        QFETCH(bool, startsThere);
        auto w = fx_.start();
        QVERIFY(w);
        const QString path = folder.isEmpty() ? QString() : fx_.dir + "/" + folder;
        if (exists) QVERIFY(QDir().mkpath(path));
        w->txtOutPath->setText(path);
        w->Command2->click();
        QCOMPARE(fx_.folderStarts, QStringList{startsThere ? path : fx_.home});
    }

    // The real picker offers folders only.
    void folderPickerOffersFoldersOnly() {
        QFileDialog dialog;
        PrepareFolderDialog(dialog);
        QCOMPARE(dialog.windowTitle(), QString("Select a folder"));
        QCOMPARE(dialog.fileMode(), QFileDialog::Directory);
        QVERIFY(dialog.testOption(QFileDialog::ShowDirsOnly));
        QCOMPARE(dialog.acceptMode(), QFileDialog::AcceptOpen);
    }

    // ------------------------------------------------------------ saving the frame on screen

    // The save routine on its own writes the frame on screen at once, named after its
    // number, the output folder used as given.
    void saveFrameOnScreen_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("folderSuffix");
        QTest::addColumn<QString>("name");
        QTest::newRow("PNG") << "PNG" << "" << "Frame17.png";
        QTest::newRow("JPEG is .jpeg") << "JPEG" << "" << "Frame17.jpeg";
        QTest::newRow("folder with a separator at its end") << "BMP" << "/" << "Frame17.bmp";
    }
    void saveFrameOnScreen() {
        QFETCH(QString, format);
        QFETCH(QString, folderSuffix);
        QFETCH(QString, name);
        auto w = ready();
        QVERIFY(w);
        w->cmbFormat->setCurrentIndex(w->cmbFormat->findText(format));
        w->txtOutPath->setText(out_ + folderSuffix);
        for (int i = 1; i < 17; ++i) w->cmdNextFrame_Click();
        QCOMPARE(w->FrameBuffer.number(), 17);
        w->Command4_Click();
        QCOMPARE(entries(out_ + "/h264_bframes"), QStringList{name});
        if (format != "JPEG")
            QCOMPARE(picturesAreFrames(media("h264_bframes.mp4"), out_ + "/h264_bframes", 17, 17, name.mid(7)),
                     QString());
        for (QWidget* c : {w->cmdstop, w->cmdFile, w->Command2, w->play})
            QVERIFY2(!c->isEnabled(), qPrintable(c->objectName()));
    }

    // ------------------------------------------------------------ extracting all frames

    // Every frame once, from the first, under its own number; then the buttons back,
    // the first frame on screen and no progress bar left in the status bar.
    void newExtraction() {
        auto w = ready();
        QVERIFY(w);
        w->Check1->setChecked(true);
        w->NextCaptureFrame = 31;
        // Painting needs the window on screen, as the user's window is.
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        ProgressWatcher progress(*w);
        w->Command3->click();
        QCOMPARE(fx_.boxes.size(), 0);
        QCOMPARE(entries(out_), QStringList{"h264_bframes"});
        QCOMPARE(entries(out_ + "/h264_bframes"), frameNames(1, 50, ".bmp"));
        QCOMPARE(picturesAreFrames(media("h264_bframes.mp4"), out_ + "/h264_bframes", 1, 50, ".bmp"), QString());
        QCOMPARE(closedState(*w), QString());
        QCOMPARE(w->NextCaptureFrame, 1);
        QCOMPARE(w->FrameBuffer.number(), 1);
        QCOMPARE(w->StatusBar->SimpleText(), QString("Current Time: 0ms    Current Frame: 1"));
        QVERIFY(w->StatusBar->findChildren<QProgressBar*>().isEmpty());
        // The first pass is always shown: the bar, and the frame it is about to save.
        QVERIFY(!progress.seen.isEmpty());
        QCOMPARE(progress.seen[0].text, QString("Extracting frame 1 of 50"));
        QCOMPARE(progress.seen[0].value, 0);
        QCOMPARE(progress.seen[0].maximum, 50);
        QCOMPARE(progress.seen[0].preview, QSize(96, 64));
    }

    // The progress bar wears the skin: it is drawn otherwise than an unskinned bar,
    // full or empty, and keeps off the window's right edge.
    void progressBarSkinned() {
        auto w = ready();
        QVERIFY(w);
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QImage empty, full;
        int gap = -1;
        InsideExtraction inside(*w, [&] {
            auto* bar = w->StatusBar->findChild<QProgressBar*>("ExtractionProgress");
            if (!bar) return;
            gap = w->width() - bar->mapTo(w.get(), QPoint(bar->width(), 0)).x();
            const int value = bar->value();
            bar->setValue(bar->minimum());
            empty = bar->grab().toImage();
            bar->setValue(bar->maximum());
            full = bar->grab().toImage();
            bar->setValue(value);
        });
        w->Command3->click();
        QVERIFY(inside.ran());
        QVERIFY(!full.isNull());
        QVERIFY2(gap >= 3, qPrintable(QString("%1 px from the right edge").arg(gap)));
        // The same bar without the skin, for comparison.
        QProgressBar plain;
        plain.resize(full.size() / full.devicePixelRatio());
        plain.setTextVisible(false);
        plain.setValue(plain.maximum());
        const QImage plainFull = plain.grab().toImage();
        plain.setValue(plain.minimum());
        const QImage plainEmpty = plain.grab().toImage();
        // Above the text, in the middle.
        const QPoint at(full.width() / 2, 3);
        QVERIFY(full.pixelColor(at) != empty.pixelColor(at));
        QVERIFY2(full.pixelColor(at) != plainFull.pixelColor(at), qPrintable(full.pixelColor(at).name()));
        QVERIFY2(empty.pixelColor(at) != plainEmpty.pixelColor(at), qPrintable(empty.pixelColor(at).name()));
    }

    // The slider can stand at 0 with a later frame on screen: the extraction still
    // starts at the first frame and writes each frame once.
    void startsAtTheFirstFrame() {
        auto w = ready("h264_400frames.mkv");
        QVERIFY(w);
        w->cmdNextFrame_Click();
        w->cmdNextFrame_Click();
        QCOMPARE(w->FrameBuffer.number(), 3);
        QCOMPARE(w->Slider1->value(), 0);
        w->Command3->click();
        QCOMPARE(fx_.boxes.size(), 0);
        QCOMPARE(entries(out_ + "/h264_400frames"), frameNames(1, 400, ".bmp"));
        QCOMPARE(picturesAreFrames(media("h264_400frames.mkv"), out_ + "/h264_400frames", 1, 400, ".bmp"), QString());
    }

    // Into a folder that exists, only after a Yes: then the same frames as a new
    // extraction, the first included, and nothing else in the folder is touched.
    void existingFolder_data() {
        QTest::addColumn<MsgResult>("answer");
        QTest::newRow("Yes") << MsgResult::Yes;
        QTest::newRow("No") << MsgResult::No;
        QTest::newRow("closed otherwise") << MsgResult::Cancel;
    }
    void existingFolder() {
        QFETCH(MsgResult, answer);
        const QString folder = out_ + "/h264_bframes";
        QVERIFY(QDir().mkpath(folder));
        const QStringList untouched = {"Frame1.png", "Frame51.bmp", "notes.txt"};
        for (const QString& name : untouched + QStringList{"Frame1.bmp", "Frame2.bmp"}) put(folder + "/" + name, "old " + name.toUtf8());
        auto w = ready();
        QVERIFY(w);
        w->Check1->setChecked(true);
        fx_.boxAnswers = {answer};
        w->Command3->click();

        QCOMPARE(fx_.boxes.size(), 1);
        const MsgBoxRequest& question = fx_.boxes[0];
        QCOMPARE(question.prompt, kOverwrite);
        QCOMPARE(question.buttons, MsgButtons::YesNo);
        QCOMPARE(question.icon, MsgIcon::Question);
        QCOMPARE(question.defaultButton, MsgDefault::Second);
        QCOMPARE(question.title, QString("Framesift"));
        // The real box: No is the default button, and Esc answers No.
        QMessageBox box;
        PrepareMsgBox(box, question);
        QCOMPARE(box.defaultButton(), box.button(QMessageBox::No));
        QCOMPARE(box.escapeButton(), box.button(QMessageBox::No));
        QCOMPARE(box.icon(), QMessageBox::Question);

        for (const QString& name : untouched) QCOMPARE(contents(folder + "/" + name), "old " + name.toUtf8());
        if (answer == MsgResult::Yes) {
            QCOMPARE(entries(folder), sorted(frameNames(1, 51, ".bmp") + QStringList{"Frame1.png", "notes.txt"}));
            QCOMPARE(picturesAreFrames(media("h264_bframes.mp4"), folder, 1, 50, ".bmp"), QString());
        } else {
            QCOMPARE(entries(folder), sorted(QStringList({"Frame1.bmp", "Frame2.bmp"}) + untouched));
            QCOMPARE(contents(folder + "/Frame1.bmp"), QByteArray("old Frame1.bmp"));
        }
        QCOMPARE(closedState(*w), QString());
    }

    // What is refused before anything is written, and the buttons it leaves. Each
    // starts with the capture button enabled by the check mark.
    void refused_data() {
        QTest::addColumn<QString>("input");  // "" leaves the input box empty
        QTest::addColumn<QString>("output"); // the output folder below the test's folder
        QTest::addColumn<QString>("box");    // what the box says; "?" for the dotted name's box
        QTest::addColumn<bool>("closed");    // the extraction's closing ran
        QTest::newRow("no input file") << "" << "out" << test::kNoInput << false;
        QTest::newRow("output folder missing") << "h264_bframes.mp4" << "missing" << test::kNoOutputFolder << true;
        QTest::newRow("refused file, no video open") << "text.txt" << "out" << test::kNoVideo << true;
        QTest::newRow("base name ..") << "...mp4" << "out" << "?" << true;
    }
    void refused() {
        QFETCH(QString, input);
        QFETCH(QString, output);
        QFETCH(QString, box);
        QFETCH(bool, closed);
        auto w = fx_.start();
        QVERIFY(w);
        QString path;
        if (input == "...mp4") {
            QVERIFY(QDir().mkpath(fx_.dir + "/in"));
            path = fx_.dir + "/in/...mp4";
            QVERIFY(QFile::copy(media("h264_bframes.mp4"), path));
        } else if (!input.isEmpty()) {
            path = media(input.toUtf8().constData());
        }
        if (!path.isEmpty()) fx_.open(*w, path);
        fx_.boxes.clear();
        w->txtOutPath->setText(fx_.dir + "/" + output);
        w->Check1->setChecked(true);
        w->Command3->click();

        QCOMPARE(fx_.boxes.size(), 1);
        if (box == "?") {
            QVERIFY2(fx_.boxes[0].prompt.contains("\"" + path + "\""), qPrintable(fx_.boxes[0].prompt));
        } else {
            QCOMPARE(fx_.boxes[0].prompt, box);
        }
        QCOMPARE(fx_.boxes[0].buttons, MsgButtons::Ok);
        QCOMPARE(fx_.boxes[0].title, QString("Framesift"));
        // Nothing written, in the output folder nor above it.
        QCOMPARE(entries(out_), QStringList());
        QVERIFY(!QFileInfo::exists(fx_.dir + "/missing"));
        QCOMPARE(QDir(fx_.dir).entryList({"Frame*", "h264_bframes", "text"}), QStringList());
        if (closed) {
            QCOMPARE(closedState(*w), QString());
        } else {
            // The input check gives back what it took, and touches nothing else.
            for (QWidget* c : QList<QWidget*>{w->cmdNextFrame, w->cmdSavePictureAs, w->Command5, w->cmdFile, w->cmbFormat, w->cmdstop,
                               w->Command1, w->Command2, w->play, w->Command3})
                QVERIFY2(c->isEnabled(), qPrintable(c->objectName()));
        }
    }

    // No format chosen: the folder is made, no picture written, nothing said.
    void noFormatChosen() {
        auto w = ready();
        QVERIFY(w);
        w->cmbFormat->setCurrentIndex(-1);
        w->Command3->click();
        QCOMPARE(fx_.boxes.size(), 0);
        QCOMPARE(entries(out_), QStringList{"h264_bframes"});
        QCOMPARE(entries(out_ + "/h264_bframes"), QStringList());
        QCOMPARE(closedState(*w), QString());
    }

    // The shortest videos: one frame gives one picture, new or over the old one;
    // a file without frames gives none, not even a folder, and the user is told
    // why nothing came (not left wondering whether the button worked).
    void shortVideos_data() {
        QTest::addColumn<QString>("clip");
        QTest::addColumn<bool>("existing");
        QTest::addColumn<QStringList>("pictures");
        QTest::newRow("one frame, new") << "one_frame.mkv" << false << QStringList{"Frame1.bmp"};
        QTest::newRow("one frame, existing folder") << "one_frame.mkv" << true << QStringList{"Frame1.bmp"};
        QTest::newRow("no frames") << "audio.wav" << false << QStringList();
        QTest::newRow("sound only, compressed") << "audio.m4a" << false << QStringList();
    }
    void shortVideos() {
        QFETCH(QString, clip);
        QFETCH(bool, existing);
        QFETCH(QStringList, pictures);
        const QString folder = out_ + "/" + QFileInfo(clip).completeBaseName();
        if (existing) {
            QVERIFY(QDir().mkpath(folder));
            put(folder + "/Frame1.bmp", "old");
            fx_.boxAnswers = {MsgResult::Yes};
        }
        auto w = ready(clip.toUtf8().constData());
        QVERIFY(w);
        w->Command3->click();
        if (pictures.isEmpty()) {
            QCOMPARE(fx_.boxes.size(), 1);
            QCOMPARE(fx_.boxes[0].prompt, media(clip.toUtf8().constData()) + " holds no video frame to extract.");
            QCOMPARE(fx_.boxes[0].buttons, MsgButtons::Ok);
            QCOMPARE(fx_.boxes[0].title, QString("Framesift"));
            QVERIFY(!QFileInfo::exists(folder));
        } else {
            QCOMPARE(fx_.boxes.size(), existing ? 1 : 0);
            QCOMPARE(entries(folder), pictures);
            QCOMPARE(picturesAreFrames(media(clip.toUtf8().constData()), folder, 1, 1, ".bmp"), QString());
        }
        QCOMPARE(closedState(*w), QString());
    }

    // A damaged picture is skipped as the command-line tool skips it: every other
    // frame is written under its own number, and the end of the video comes before
    // the count of the index runs out without that being a failure. Once the run
    // is over, one box says which frame the folder lacks.
    void damagedPictureSkipped_data() {
        QTest::addColumn<QString>("clip");
        QTest::addColumn<int>("damaged");
        QTest::newRow("H.263 in FLV") << "flv1_damaged.flv" << 4;
        QTest::newRow("ProRes") << "prores_damaged.mov" << 7;
    }
    void damagedPictureSkipped() {
        QFETCH(QString, clip);
        QFETCH(int, damaged);
        auto w = ready(clip.toUtf8().constData());
        QVERIFY(w);
        const int count = w->VideoFileIn->FrameCount();
        w->Command3->click();
        QList<int> others = frameRange(1, count);
        others.removeOne(damaged);
        QCOMPARE(entries(out_ + "/" + QFileInfo(clip).completeBaseName()), frameNames(others, ".bmp"));
        QCOMPARE(fx_.boxes.size(), 1);
        QCOMPARE(fx_.boxes[0].icon, MsgIcon::Warning);
        QCOMPARE(fx_.boxes[0].buttons, MsgButtons::Ok);
        QCOMPARE(fx_.boxes[0].prompt, SkippedFramesMessage(media(clip.toUtf8().constData()), {damaged}, count - 1));
        QVERIFY2(fx_.boxes[0].prompt.contains(QStringLiteral("frame %1 is damaged").arg(damaged)),
                 qPrintable(fx_.boxes[0].prompt));
        QCOMPARE(closedState(*w), QString());
    }

    // A video wider than WMF can hold (40000x2): the extraction stops at once,
    // saying so once in words that name the format's limit, and writes nothing;
    // no picture after it is tried. (WMF's writer said only "too large".)
    void pictureBeyondTheFormatsLimit() {
        const QString video = fx_.dir + "/wide.mkv";
        QCOMPARE(std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=red:size=40000x2:rate=25 "
                              "-frames:v 3 -c:v ffv1 '" + video.toStdString() + "'").c_str()),
                 0);
        auto w = fx_.start();
        QVERIFY(w);
        fx_.open(*w, video);
        QVERIFY(w->VideoLoaded);
        w->cmbFormat->setCurrentIndex(w->cmbFormat->findText("WMF"));
        w->txtOutPath->setText(out_);
        w->Command3->click();
        QCOMPARE(fx_.boxes.size(), 1);
        QCOMPARE(fx_.boxes[0].icon, MsgIcon::Critical);
        QVERIFY2(fx_.boxes[0].prompt.contains("The extraction stopped after 0 of 3 frames."), qPrintable(fx_.boxes[0].prompt));
        QVERIFY2(fx_.boxes[0].prompt.contains("WMF pictures are at most 32767 pixels a side, not 40000x2"),
                 qPrintable(fx_.boxes[0].prompt));
        QCOMPARE(entries(out_ + "/wide"), QStringList());
        QCOMPARE(closedState(*w), QString());

        // Saved under a chosen name as WMF (the Save dialog's sixth type): refused
        // the same way, nothing written.
        fx_.answer = out_ + "/still.wmf";
        fx_.answerFilterIndex = 6;
        w->cmdSavePictureAs->click();
        QCOMPARE(fx_.boxes.size(), 2);
        QVERIFY2(fx_.boxes[1].prompt.contains("WMF pictures are at most 32767 pixels a side, not 40000x2"),
                 qPrintable(fx_.boxes[1].prompt));
        QVERIFY(!QFile::exists(out_ + "/still.wmf"));
    }

    // The words for the frames left out: each number once, in order, a long list
    // cut short with how many more there are.
    void skippedFramesWords_data() {
        QTest::addColumn<QList<int>>("missing");
        QTest::addColumn<int>("written");
        QTest::addColumn<QString>("words");
        QTest::newRow("one") << QList<int>{4} << 24
                             << "The picture of frame 4 is damaged and was skipped; the other 24 frames were written.";
        QTest::newRow("three") << QList<int>{55, 56, 58} << 97
                               << "The pictures of frames 55, 56 and 58 are damaged and were skipped; "
                                  "the other 97 frames were written.";
        QTest::newRow("two, one frame left") << QList<int>{1, 3} << 1
                                             << "The pictures of frames 1 and 3 are damaged and were skipped; "
                                                "the other 1 frame was written.";
        QTest::newRow("fourteen") << frameRange(11, 24) << 86
                                  << "The pictures of frames 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22 and 2 "
                                     "more are damaged and were skipped; the other 86 frames were written.";
    }
    void skippedFramesWords() {
        QFETCH(QList<int>, missing);
        QFETCH(int, written);
        QFETCH(QString, words);
        QCOMPARE(SkippedFramesMessage("/v/clip.mov", std::vector<int>(missing.begin(), missing.end()), written),
                 "/v/clip.mov\n\n" + words);
    }

    // Input that comes while an extraction keeps the window busy is dropped, not
    // run once the controls are back. It is queued from inside the run, as the
    // window system queues the user's clicks and keys while the loop runs.
    void inputWhileBusyDropped_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("key");  // 0: a click at the control's centre
        QTest::newRow("click on the greyed play") << "play" << 0;
        QTest::newRow("second click on Extract all frames") << "Command3" << 0;
        QTest::newRow("Space on Extract all frames") << "Command3" << int(Qt::Key_Space);
        QTest::newRow("click on the slider") << "Slider1" << 0;
        QTest::newRow("End key on the slider") << "Slider1" << int(Qt::Key_End);
    }
    void inputWhileBusyDropped() {
        QFETCH(QString, target);
        QFETCH(int, key);
        auto w = ready();
        QVERIFY(w);
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        auto* control = w->findChild<QWidget*>(target);
        QVERIFY(control);
        bool lockedThen = false;
        InsideExtraction inside(*w, [&] {
            lockedThen = !w->play->isEnabled();
            if (key) {
                QCoreApplication::postEvent(control, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier));
                QCoreApplication::postEvent(control, new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier));
                return;
            }
            const QPointF at = QRectF(control->rect()).center();
            const QPointF global = control->mapToGlobal(at);
            for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
                QCoreApplication::postEvent(
                    control, new QMouseEvent(type, at, global, Qt::LeftButton,
                                             type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                                             Qt::NoModifier));
        });
        control->setFocus();
        w->Command3->click();
        QVERIFY(inside.ran());
        QVERIFY(lockedThen);
        const int seeks = w->SliderSeeks();
        // What the event loop runs next.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents();
        QCOMPARE(fx_.boxes.size(), 0);  // no overwrite question
        QVERIFY(!w->Timer1->isActive());
        QVERIFY(!w->Timer2->isActive());
        QCOMPARE(w->Slider1->value(), 0);
        QCOMPARE(w->SliderSeeks(), seeks);
        QCOMPARE(w->FrameBuffer.number(), 1);
        QCOMPARE(entries(out_ + "/h264_bframes"), frameNames(1, 50, ".bmp"));
        // Input is answered again afterwards: a click on play now plays.
        QTest::mouseClick(w->play, Qt::LeftButton);
        QVERIFY(w->Timer1->isActive());
        w->cmdstop_Click();
    }

    // Closing the window while an extraction runs: it closes once the extraction
    // is over, every picture written, as a close waited before; not in the middle
    // of the extraction's end, which still needs the video.
    void closedDuringExtraction() {
        auto w = ready();
        QVERIFY(w);
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        InsideExtraction inside(*w, [&] { QCoreApplication::postEvent(w->windowHandle(), new QCloseEvent); });
        w->Command3->click();
        QVERIFY(inside.ran());
        QCOMPARE(entries(out_ + "/h264_bframes"), frameNames(1, 50, ".bmp"));
        QCOMPARE(closedState(*w), QString());
        QVERIFY(w->isVisible());
        QTRY_VERIFY(!w->isVisible());
        QVERIFY(!w->loaded());  // the shutdown ran
        QCOMPARE(fx_.boxes.size(), 0);
    }

    // Qt moves the keyboard focus off a control it disables: where the buttons
    // are locked, to the Preview Type list, where the arrow keys would change the
    // preview. The control that had it has it back once the refusal's box is
    // answered and the buttons are back.
    void focusComesBack_data() {
        QTest::addColumn<bool>("video");
        QTest::addColumn<int>("key");  // 0: a mouse click
        QTest::addColumn<QString>("box");
        QTest::newRow("capture refused, no input file") << false << 0 << test::kNoInput;
        QTest::newRow("capture refused, no interval") << true << 0 << QString("please choose the time interval!");
        QTest::newRow("capture refused, Space") << false << int(Qt::Key_Space) << test::kNoInput;
    }
    void focusComesBack() {
        QFETCH(bool, video);
        QFETCH(int, key);
        QFETCH(QString, box);
        auto w = video ? ready() : fx_.start();
        QVERIFY(w);
        w->Check1->setChecked(true);
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        if (key) {
            w->Command1->setFocus();
            QTest::keyClick(w->Command1, Qt::Key(key));
        } else {
            QTest::mouseClick(w->Command1, Qt::LeftButton);
        }
        QCOMPARE(fx_.boxes.size(), 1);
        QCOMPARE(fx_.boxes[0].prompt, box);
        QCOMPARE(w->focusWidget(), w->Command1);
        QCOMPARE(QApplication::focusWidget(), w->Command1);
        // The arrow keys reach the button, not the preview's size list.
        const int size = w->ComboVideoSize->currentIndex();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QCOMPARE(w->ComboVideoSize->currentIndex(), size);
    }

    // The disk fails: the extraction stops at that picture and says so once, naming
    // it; the pictures before it are whole and none after it is written; the buttons
    // come back.
    void diskFails_data() { test::diskFailureRows("full, part-way", "read-only, folder there"); }
    void diskFails() {
        QFETCH(bool, readOnly);
        QFETCH(QString, reason);
        // About six pictures of 96x64 fit.
        TmpfsMount disk(out_.toStdString(), 0, "size=128k");
        if (!disk.ok()) QSKIP(qPrintable("cannot mount a small tmpfs here: " + QString::fromStdString(disk.reason())));
        const QString folder = out_ + "/h264_bframes";
        if (readOnly) {
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(disk.makeReadOnly());
            fx_.boxAnswers = {MsgResult::Yes};
        }
        auto w = ready();
        QVERIFY(w);
        w->Command3->click();

        const QList<MsgBoxRequest> failures = fx_.boxes.mid(readOnly ? 1 : 0);
        QCOMPARE(failures.size(), 1);
        QCOMPARE(failures[0].icon, MsgIcon::Critical);
        QCOMPARE(failures[0].buttons, MsgButtons::Ok);
        const QStringList written = entries(folder);
        const QString failed = QStringLiteral("Frame%1.bmp").arg(written.size() + 1);
        QVERIFY2(failures[0].prompt.contains("\"" + folder + "/" + failed + "\": " + reason), qPrintable(failures[0].prompt));
        QCOMPARE(written, frameNames(1, int(written.size()), ".bmp"));
        if (readOnly)
            QVERIFY(written.isEmpty());
        else
            QVERIFY2(written.size() >= 2 && written.size() < 50, qPrintable(written.join(' ')));
        QCOMPARE(picturesAreFrames(media("h264_bframes.mp4"), folder, 1, int(written.size()), ".bmp"), QString());
        QCOMPARE(closedState(*w), QString());
    }
};

QTEST_MAIN(ExportTest)
#include "export_test.moc"
