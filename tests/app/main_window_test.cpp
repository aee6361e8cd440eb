// The main window, offscreen: start-up, opening videos, the early ends of start-up,
// and the settings kept from one run to the next. Dialogs and message boxes are
// answered through their seams; no test waits on a real one.

#include "window_fixture.h"

#include "app/instance_lock.h"
#include "app/path_box.h"
#include "app/splash.h"
#include "app/status_bar.h"
#include "skin/window/skin.h"
#include "skin/window/skin_label.h"
#include "video/video_file.h"
#include "video/window/video_view.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QImage>
#include <QHash>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionButton>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QTreeView>

#include <algorithm>
#include <cstdlib>
#include <utility>

using namespace framesift;
using test::media;

namespace {
const QString kKey = QStringLiteral("\\Software\\Quorvane\\framesift");
const QString kNotVideo = QStringLiteral("Specified file is not a video file or format is not supported");
QString stored(const char* name) {
    return CRegister().REGGetSetting(HKEY_LOCAL_MACHINE, kKey, QLatin1String(name), QStringLiteral("<absent>"));
}
void store(const char* name, const QString& value) {
    QVERIFY(CRegister().REGSaveSetting(HKEY_LOCAL_MACHINE, kKey, QLatin1String(name), value));
}
}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT
    test::WindowFixture fx_;

    std::unique_ptr<frmmain> start() { return fx_.start(); }
    void open(frmmain& w, const QString& path) { fx_.open(w, path); }

private slots:
    void init() { QVERIFY(fx_.enter()); }

    void startupState() {
        auto w = start();
        QVERIFY(w);
        QCOMPARE(w->windowTitle(), QString("Framesift"));
        QCOMPARE(w->size(), QSize(439, 583));
        QVERIFY(fx_.boxes.isEmpty());
        QVERIFY(!w->Splash->isShown());

        // Texts, blanks included.
        QCOMPARE(w->cmdFile->text(), QString("   Browse"));
        QCOMPARE(w->cmdSavePictureAs->text(), QString("Save Frame To File "));
        QCOMPARE(w->Command5->text(), QString(" video information"));
        QCOMPARE(w->cmdstop->text(), QString("stop playing or saving "));
        QCOMPARE(w->SkinLabel2->text(), QString("output folder :"));
        QCOMPARE(w->SkinLabel1->text(), QString("save an image after each :"));
        QCOMPARE(w->Combo1->itemText(1), QString("20 frames             "));
        QCOMPARE(w->ComboVideoSize->itemText(0), QString("0  Shrink To Fit"));
        QCOMPARE(w->LabelFrameWidth->text(), QString("Frame Width:"));
        QCOMPARE(w->LabelFrameHeight->text(), QString("Frame Height:"));
        QCOMPARE(w->LabelFrameCount->text(), QString("Frame Count:"));

        // The idle state.
        for (QWidget* c : {(QWidget*)w->cmdFile, (QWidget*)w->cmdSavePictureAs, (QWidget*)w->Command5,
                           (QWidget*)w->Command3, (QWidget*)w->Command2, (QWidget*)w->cmdstop,
                           (QWidget*)w->play, (QWidget*)w->cmbFormat, (QWidget*)w->Check1,
                           (QWidget*)w->ComboVideoSize, (QWidget*)w->Slider1})
            QVERIFY2(c->isEnabled() && c->isVisible(), qPrintable(c->objectName()));
        for (QWidget* c : {(QWidget*)w->txtFile, (QWidget*)w->txtOutPath, (QWidget*)w->Command1,
                           (QWidget*)w->Combo1})
            QVERIFY2(!c->isEnabled() && c->isVisible(), qPrintable(c->objectName()));
        QVERIFY(w->cmdNextFrame->isHidden());
        QVERIFY(w->Command4->isHidden());
        QVERIFY(!w->Timer1->isActive());
        QVERIFY(!w->Timer2->isActive());
        QCOMPARE(w->ComboVideoSize->currentText(), QString("1"));
        QCOMPARE(w->VideoView1->SizeMode(), 1);
        QVERIFY(!w->VideoView1->hasPicture());
        QCOMPARE(w->Slider1->value(), 0);
        QCOMPARE(w->Slider1->maximum(), 100);
        QCOMPARE(w->StatusBar->SimpleText(), QString());
        QCOMPARE(w->cmbFormat->currentText(), QString("BMP"));
        QCOMPARE(w->txtOutPath->text(), fx_.home);
        QCOMPARE(w->Combo1->currentIndex(), -1);
        QVERIFY(!w->Check1->isChecked());
        QCOMPARE(w->txtFile->text(), QString());
        QVERIFY(!w->VideoLoaded);
        QCOMPARE(w->NextCaptureFrame, FrameNumber(1));
        QVERIFY(w->VideoFileIn && !w->VideoFileIn->IsOpen());
        QVERIFY(w->ImageFile1);

        // An earlier control lies above a later one: the frame behind the buttons.
        for (QPushButton* b : {w->play, w->Command1, w->cmdstop})
            QCOMPARE(w->FrameView->childAt(b->geometry().center()), b);
        const QRect overlap = w->Command2->geometry() & w->Frame1->geometry();
        QVERIFY(!overlap.isEmpty());
        QCOMPARE(w->FrameView->childAt(overlap.center()), w->Command2);
    }

    // Tab walks the controls as they lie on the screen: rows from the top, each
    // from the left, the skin's elements in the status bar last, skipping what is
    // disabled or hidden, and comes round again.
    // Ticking Check1 enables the interval list and its button, which join in place.
    void tabFollowsScreen_data() {
        QTest::addColumn<bool>("interval");
        QTest::addColumn<QStringList>("order");
        QTest::newRow("idle") << false
                              << QStringList{"cmdFile", "ComboVideoSize", "cmbFormat", "Slider1", "Check1",
                                             "Command2", "play", "cmdstop", "cmdSavePictureAs", "Command3",
                                             "Command5", "about", "help"};
        QTest::newRow("interval ticked")
            << true
            << QStringList{"cmdFile", "ComboVideoSize", "cmbFormat", "Slider1", "Check1", "Combo1", "Command2",
                           "play", "Command1", "cmdstop", "cmdSavePictureAs", "Command3", "Command5",
                           "about", "help"};
    }
    void tabFollowsScreen() {
        QFETCH(bool, interval);
        QFETCH(QStringList, order);
        auto w = start();
        QVERIFY(w);
        w->Check1->setChecked(interval);
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        w->cmdFile->setFocus(Qt::TabFocusReason);
        QStringList walked{QApplication::focusWidget()->objectName()};
        for (qsizetype i = 0; i < order.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            walked << QApplication::focusWidget()->objectName();
        }
        QCOMPARE(walked, order + QStringList{"cmdFile"});
        // And back the same way.
        QStringList back{walked.takeLast()};
        for (qsizetype i = 0; i < order.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
            back.prepend(QApplication::focusWidget()->objectName());
        }
        QCOMPARE(back, QStringList{"cmdFile"} + order.mid(1) + QStringList{"cmdFile"});
    }

    // Enter and Return press the focused button, as Space does, each press once; the
    // two hidden buttons never answer them, even when handed the key directly.
    void enterPressesFocusedButton_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("clicks");
        for (const char* name : {"cmdFile", "Command2", "play", "cmdstop", "cmdSavePictureAs", "Command3",
                                 "Command5", "Command1"}) {
            QTest::addRow("%s, Return", name) << QString(name) << int(Qt::Key_Return) << 1;
            QTest::addRow("%s, Enter", name) << QString(name) << int(Qt::Key_Enter) << 1;
        }
        for (const char* name : {"cmdNextFrame", "Command4"}) {
            QTest::addRow("%s, Return", name) << QString(name) << int(Qt::Key_Return) << 0;
            QTest::addRow("%s, Enter", name) << QString(name) << int(Qt::Key_Enter) << 0;
        }
    }
    void enterPressesFocusedButton() {
        QFETCH(QString, button);
        QFETCH(int, key);
        QFETCH(int, clicks);
        auto w = start();
        QVERIFY(w);
        w->Check1->setChecked(true);  // enables Command1
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        auto* b = w->findChild<QPushButton*>(button);
        QVERIFY(b);
        QSignalSpy clicked(b, &QPushButton::clicked);
        if (b->isVisible()) {
            b->setFocus();
            QCOMPARE(QApplication::focusWidget(), b);
        }
        const Qt::KeyboardModifiers mods = key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
        QTest::keyClick(b, Qt::Key(key), mods);
        QCOMPARE(clicked.size(), clicks);
        w->Timer1->stop();
        w->Timer2->stop();
    }

    // The ticked box shows a tick, enabled or not, and so reads as a check box: a
    // round dot, as a radio button has, looks the same in a mirror; a tick does not.
    void tickedBoxShowsTick_data() {
        QTest::addColumn<bool>("enabled");
        QTest::newRow("enabled") << true;
        QTest::newRow("disabled") << false;
    }
    void tickedBoxShowsTick() {
        QFETCH(bool, enabled);
        auto w = start();
        QVERIFY(w);
        QCheckBox* box = w->Check1;
        QStyleOptionButton option;
        option.initFrom(box);
        const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
        QVERIFY(!indicator.isEmpty());
        const QImage unticked = box->grab(indicator).toImage();
        box->setChecked(true);
        box->setEnabled(enabled);
        const QImage ticked = box->grab(indicator).toImage().convertToFormat(QImage::Format_RGB32);
        QVERIFY(ticked != unticked.convertToFormat(QImage::Format_RGB32));
        const QImage mirror = ticked.mirrored(true, false);
        int differing = 0;
        for (int y = 0; y < ticked.height(); ++y)
            for (int x = 0; x < ticked.width(); ++x) {
                const QColor a = ticked.pixelColor(x, y), b = mirror.pixelColor(x, y);
                if (std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) > 90)
                    ++differing;
            }
        QVERIFY2(differing >= 6, qPrintable(QString("%1 pixels differ from the mirror").arg(differing)));
    }

    // The preview type list drives the preview's size mode, start-up's choice included.
    void previewTypeList() {
        auto w = start();
        QVERIFY(w);
        for (int entry : {0, 7, 4, 1}) {
            w->ComboVideoSize->setCurrentIndex(entry);
            QCOMPARE(w->VideoView1->SizeMode(), entry);
        }
    }

    void splashPicture() {
        Splash splash;
        QVERIFY(splash.LoadSplash(ProgramFolder() + "/Load.spl"));
        QCOMPARE(QImage(ProgramFolder() + "/Load.spl").size(), QSize(470, 408));
        splash.ShowSplash(0);
        QVERIFY(splash.isShown());
        splash.CloseSplash(false);
        QVERIFY(!splash.isShown());
        // Something that is no picture shows nothing and breaks nothing.
        QVERIFY(!splash.LoadSplash(ProgramFolder() + "/zel.skn"));
        splash.ShowSplash(0);
        QVERIFY(!splash.isShown());
        splash.CloseSplash(false);
    }

    // Each kind of control gets its section of the skin, hidden buttons too; lists,
    // text boxes, the slider and the preview get none.
    void skinSections() {
        auto w = start();
        QVERIFY(w);
        // The program's copy: the pictures its style sheets name are found beside it.
        const QString path = ProgramFolder() + "/zel.skn";
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const SkinFile skin = SkinFile::Read(f.readAll(), path);
        QCOMPARE(w->styleSheet(), skin.section("Main Form"));
        const QList<QPair<QString, QList<QWidget*>>> kinds = {
            {"Button", {w->cmdFile, w->cmdNextFrame, w->cmdSavePictureAs, w->Command5, w->Command3,
                        w->Command2, w->cmdstop, w->play, w->Command1, w->Command4}},
            {"Label", {w->LabelFrameHeight, w->LabelFrameWidth, w->LabelFrameCount, w->SkinLabel1,
                       w->SkinLabel2, w->SkinLabel3, w->SkinLabel4}},
            {"Frame", {w->Frame3, w->FrameInputFile, w->FrameView, w->Frame1}},
            {"CheckBox", {w->Check1}},
            {"Statusbar", {w->StatusBar}},
            {"", {w->txtFile, w->txtOutPath, w->cmbFormat, w->Combo1, w->ComboVideoSize, w->Slider1,
                  w->VideoView1}},
        };
        for (const auto& [section, controls] : kinds)
            for (QWidget* c : controls)
                QVERIFY2(c->styleSheet() == skin.section(section), qPrintable(c->objectName()));
    }

    void setControlsEnabled() {
        auto w = start();
        QVERIFY(w);
        const QList<QWidget*> ten = {w->cmbFormat, w->cmdFile, w->Command2, w->Command1, w->Command3,
                                     w->play, w->cmdstop, w->cmdNextFrame, w->cmdSavePictureAs, w->Command5};
        const QList<QWidget*> untouched = {w->Combo1, w->Check1, w->ComboVideoSize, w->Slider1,
                                           w->txtFile, w->txtOutPath};
        QList<bool> before;
        for (QWidget* c : untouched) before << c->isEnabled();
        for (bool on : {false, true}) {
            w->SetControlsEnabled(on);
            for (QWidget* c : ten) QVERIFY2(c->isEnabled() == on, qPrintable(c->objectName()));
            for (int i = 0; i < untouched.size(); ++i)
                QVERIFY2(untouched[i]->isEnabled() == before[i], qPrintable(untouched[i]->objectName()));
        }
        QVERIFY(w->cmdNextFrame->isHidden());
    }

    // Frame numbers and counters past 32,767 (an hour of 25 fps video) keep their
    // value where the window shows and counts them.
    void framesPastSixteenBits_data() {
        QTest::addColumn<int>("time");
        QTest::addColumn<int>("frame");
        QTest::addColumn<QString>("status");
        QTest::newRow("last 16-bit number") << 1310640 << 32767 << "Current Time: 1310640ms    Current Frame: 32767";
        QTest::newRow("one past it") << 1310680 << 32768 << "Current Time: 1310680ms    Current Frame: 32768";
        QTest::newRow("three hours at 25 fps") << 10800000 << 270001 << "Current Time: 10800000ms    Current Frame: 270001";
    }
    void framesPastSixteenBits() {
        QFETCH(int, time);
        QFETCH(int, frame);
        QFETCH(QString, status);
        QCOMPARE(frmmain::FrameStatus(time, frame), status);
        frmmain w;
        for (FrameNumber* counter : {&w.NextCaptureFrame, &w.extractionCounter}) {
            *counter = frame - 20;
            *counter += 20;  // as a capture steps on by its interval
            QCOMPARE(*counter, frame);
            QVERIFY(*counter > 32767 || frame == 32767);
        }
    }

    void openVideo_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("width");
        QTest::addColumn<QString>("height");
        QTest::addColumn<QString>("count");
        QTest::newRow("h264") << media("h264_bframes.mp4") << "Frame Width: 96" << "Frame Height: 64" << "Frame Count: 50";
        QTest::newRow("letters beyond ASCII in the path") << QString("Ünïcödé 視頻/clip é.mp4")
                                                          << "Frame Width: 96" << "Frame Height: 64" << "Frame Count: 50";
        QTest::newRow("rotated: upright size") << media("rotate90.mp4") << "Frame Width: 64" << "Frame Height: 96" << "Frame Count: 25";
    }
    void openVideo() {
        QFETCH(QString, path);
        QFETCH(QString, width);
        QFETCH(QString, height);
        QFETCH(QString, count);
        if (QFileInfo(path).isRelative()) {
            const QString copy = fx_.dir + "/" + path;
            QVERIFY(QDir().mkpath(QFileInfo(copy).absolutePath()));
            QVERIFY(QFile::copy(media("h264_bframes.mp4"), copy));
            path = copy;
        }
        auto w = start();
        QVERIFY(w);
        open(*w, path);

        QCOMPARE(fx_.dialogs.size(), 1);
        const test::WindowFixture::DialogSeen& d = fx_.dialogs[0];
        QCOMPARE(d.kind, CommonDialog::Kind::Open);
        QCOMPARE(d.title, QString("Open Video File"));
        QCOMPARE(d.filter, QString("All files (*.*)|*.*|AVI Files (*.avi)|*.avi|Mpeg files (*.mpg, *.mpeg)|*.mpg; *.mpeg|"
                                   "Windows Media files (*.wmv, *.asf)|*.wmv; *.asf|Quick Time Files (*.mov, *.qt)|*.mov; *.qt|"));
        QVERIFY(d.cancelError);
        QCOMPARE(d.fileName, QString());

        QVERIFY(fx_.boxes.isEmpty());
        QCOMPARE(w->txtFile->text(), path);
        QVERIFY(w->VideoLoaded);
        QCOMPARE(w->LabelFrameWidth->text(), width);
        QCOMPARE(w->LabelFrameHeight->text(), height);
        QCOMPARE(w->LabelFrameCount->text(), count);
        QCOMPARE(w->StatusBar->SimpleText(), QString("Current Time: 0ms    Current Frame: 1"));
        QCOMPARE(w->Slider1->value(), 0);
        // The preview holds the frame just read, as the core converts it.
        QVERIFY(!w->FrameBuffer.empty());
        const RgbImage rgb = w->FrameBuffer.toRgb();
        const QImage& shown = w->VideoView1->picture();
        QCOMPARE(shown.size(), QSize(rgb.width, rgb.height));
        QCOMPARE(shown.pixel(rgb.width / 2, rgb.height / 3),
                 qRgb(rgb.row(rgb.height / 3)[3 * (rgb.width / 2)], rgb.row(rgb.height / 3)[3 * (rgb.width / 2) + 1],
                      rgb.row(rgb.height / 3)[3 * (rgb.width / 2) + 2]));
        // The read position stands on the second frame.
        QCOMPARE(w->VideoFileIn->ReadFrame().number(), 2);
    }

    void secondFileWhileOneIsOpen() {
        auto w = start();
        QVERIFY(w);
        open(*w, media("h264_bframes.mp4"));
        QVERIFY(w->VideoLoaded);
        w->ShowCurrentFrame();  // move on, so that the second opening must start afresh
        QCOMPARE(w->StatusBar->SimpleText(), QString("Current Time: 40ms    Current Frame: 2"));
        open(*w, media("rotate90.mp4"));
        QVERIFY(fx_.boxes.isEmpty());
        QVERIFY(w->VideoLoaded);
        QCOMPARE(QString::fromStdString(w->VideoFileIn->FileName()), media("rotate90.mp4"));
        QCOMPARE(w->LabelFrameCount->text(), QString("Frame Count: 25"));
        QCOMPARE(w->StatusBar->SimpleText(), QString("Current Time: 0ms    Current Frame: 1"));
        QCOMPARE(w->VideoView1->picture().size(), QSize(64, 96));

        // Closing with a video open closes it.
        w->close();
        QVERIFY(!w->VideoLoaded);
        QVERIFY(!w->VideoFileIn);
        QVERIFY(!w->ImageFile1);
    }

    void refused_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("afterVideo");
        for (bool after : {false, true}) {
            const char* when = after ? ", a video open" : "";
            for (const char* name : {"text.txt", "picture.png", "picture.jpg", "empty.mp4", "missing.mp4"})
                QTest::newRow(qPrintable(QString("%1%2").arg(name, when))) << QString(name) << after;
        }
    }
    void refused() {
        QFETCH(QString, name);
        QFETCH(bool, afterVideo);
        QString path = media(name.toUtf8().constData());
        if (name.startsWith("picture.")) {
            // A still picture is not a video, whatever a demuxer makes of it.
            path = fx_.dir + "/" + name;
            QImage img(96, 64, QImage::Format_RGB32);
            img.fill(Qt::darkCyan);
            QVERIFY(img.save(path));
        }
        auto w = start();
        QVERIFY(w);
        if (afterVideo) {
            open(*w, media("h264_bframes.mp4"));
            QVERIFY(w->VideoLoaded);
            w->Slider1->setValue(40);
        }
        open(*w, path);

        QCOMPARE(fx_.boxes.size(), 1);
        QCOMPARE(fx_.boxes[0].prompt, kNotVideo);
        QCOMPARE(fx_.boxes[0].title, QString("Framesift"));
        QCOMPARE(fx_.boxes[0].buttons, MsgButtons::Ok);
        QCOMPARE(fx_.boxes[0].icon, MsgIcon::None);
        QCOMPARE(w->txtFile->text(), path);
        QVERIFY(!w->VideoLoaded);
        QVERIFY(!w->VideoFileIn->IsOpen());
        QCOMPARE(w->Slider1->value(), 0);
        // What was shown stays shown.
        QCOMPARE(w->LabelFrameWidth->text(), QString(afterVideo ? "Frame Width: 96" : "Frame Width:"));
        QCOMPARE(w->VideoView1->hasPicture(), afterVideo);
        QCOMPARE(w->StatusBar->SimpleText(),
                 QString(afterVideo ? "Current Time: 800ms    Current Frame: 21" : ""));
    }

    // A file with sound only opens; there is no picture to show.
    void audioOnly() {
        auto w = start();
        QVERIFY(w);
        open(*w, media("h264_bframes.mp4"));
        open(*w, media("audio.m4a"));
        QVERIFY(fx_.boxes.isEmpty());
        QVERIFY(w->VideoLoaded);
        QCOMPARE(w->LabelFrameWidth->text(), QString("Frame Width: 96"));  // kept from before
        QCOMPARE(w->StatusBar->SimpleText(), QString("no Picture"));
        QVERIFY(!w->VideoView1->hasPicture());
        QVERIFY(w->FrameBuffer.empty());
    }

    void cancelledDialog() {
        auto w = start();
        QVERIFY(w);
        open(*w, media("h264_bframes.mp4"));
        w->Timer1->start();
        w->Timer2->start();
        open(*w, QString());  // cancel
        QCOMPARE(fx_.dialogs.size(), 2);
        QVERIFY(fx_.boxes.isEmpty());
        QVERIFY(!w->Timer1->isActive());
        QVERIFY(!w->Timer2->isActive());
        QCOMPARE(w->txtFile->text(), media("h264_bframes.mp4"));
        QVERIFY(w->VideoLoaded);
        QVERIFY(w->VideoFileIn->IsOpen());
        QCOMPARE(w->StatusBar->SimpleText(), QString("Current Time: 0ms    Current Frame: 1"));
    }

    // The real open dialog hands back any name typed, also one that names no file
    // (the window then refuses it as any non-video), takes existing files as
    // usual and opens a folder typed into it. Nothing waits on it: it is shown,
    // not run, and a box of its own would be closed and fail the test.
    void openDialogTakesAnyName_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("existing file") << "clip.mp4" << true;
        QTest::newRow("no such file") << "no such clip.mp4" << true;
        QTest::newRow("a folder opens") << "folder" << false;
    }
    void openDialogTakesAnyName() {
        QFETCH(QString, typed);
        QFETCH(bool, accepted);
        QVERIFY(QFile::copy(media("h264_bframes.mp4"), fx_.dir + "/clip.mp4"));
        QVERIFY(QDir().mkpath(fx_.dir + "/folder"));
        QWidget owner;
        CommonDialog d(&owner);
        d.DialogTitle = "Open Video File";
        d.Filter = "All files (*.*)|*.*|AVI Files (*.avi)|*.avi|";
        QFileDialog dlg(&owner);
        d.Prepare(dlg, CommonDialog::Kind::Open);
        QCOMPARE(dlg.windowTitle(), QString("Open Video File"));
        QCOMPARE(dlg.acceptMode(), QFileDialog::AcceptOpen);
        dlg.setDirectory(fx_.dir);
        dlg.show();
        auto* name = dlg.findChild<QLineEdit*>("fileNameEdit");
        QVERIFY(name);
        name->setText(typed);
        QString ownBox;
        QTimer::singleShot(0, &dlg, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                ownBox = box->text();
                box->reject();
            }
        });
        static_cast<QDialog&>(dlg).accept();  // what Open and the Return key do
        QCOMPARE(ownBox, QString());
        QCOMPARE(dlg.result() == QDialog::Accepted, accepted);
        if (accepted)
            QCOMPARE(dlg.selectedFiles(), QStringList(fx_.dir + "/" + typed));
        else
            QCOMPARE(dlg.directory().absolutePath(), fx_.dir + "/folder");
    }

    // The file dialogs open wide enough that the detailed view shows every column
    // whole, titles and dates: the open and save dialogs and the folder picker.
    void fileDialogsShowEveryColumn_data() {
        QTest::addColumn<int>("kind");  // 0 open, 1 save, 2 the folder picker
        QTest::newRow("open") << 0;
        QTest::newRow("save") << 1;
        QTest::newRow("folder picker") << 2;
    }
    void fileDialogsShowEveryColumn() {
        QFETCH(int, kind);
        auto w = start();
        QVERIFY(w);
        QFileDialog dlg(w.get());
        if (kind == 2) {
            PrepareFolderDialog(dlg, fx_.dir);
        } else {
            w->CommonDialog->Filter = "All files (*.*)|*.*|";
            w->CommonDialog->Prepare(dlg, kind == 0 ? CommonDialog::Kind::Open : CommonDialog::Kind::Save);
        }
        dlg.setViewMode(QFileDialog::Detail);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        auto* view = dlg.findChild<QTreeView*>("treeView");
        QVERIFY(view);
        QVERIFY(view->isVisible());
        const QHeaderView* header = view->header();
        QCOMPARE(header->count() - header->hiddenSectionCount(), 4);
        // Each title whole, and the date column wide enough for a date.
        for (int i = 0; i < header->count(); ++i)
            QVERIFY2(header->sectionSize(i) >= header->sectionSizeHint(i),
                     qPrintable(header->model()->headerData(i, Qt::Horizontal).toString()));
        const QString date = QLocale::system().toString(QDateTime(QDate(2026, 12, 28), QTime(23, 58)),
                                                        QLocale::ShortFormat);
        QVERIFY(header->sectionSize(3) > view->fontMetrics().horizontalAdvance(date));
        QVERIFY2(header->length() <= view->viewport()->width(),
                 qPrintable(QString("columns %1 px in a view of %2 px").arg(header->length()).arg(view->viewport()->width())));
        dlg.hide();
    }

    // The disabled path boxes show only part of a long path and cannot be
    // scrolled: the whole path is their tool tip, kept up with every change.
    void pathBoxesShowWholePath() {
        const QString path = fx_.dir + "/a folder with a rather long name/and another one inside it/clip.mp4";
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QVERIFY(QFile::copy(media("h264_bframes.mp4"), path));
        auto w = start();
        QVERIFY(w);
        QCOMPARE(w->txtOutPath->toolTip(), fx_.home);
        open(*w, path);
        QVERIFY(w->VideoLoaded);
        QCOMPARE(w->txtFile->toolTip(), path);
        QVERIFY(w->txtFile->fontMetrics().horizontalAdvance(path) > w->txtFile->width());
        for (QLineEdit* box : {w->txtFile, w->txtOutPath}) {
            QVERIFY(!box->isEnabled());
            // Shown on the disabled box.
            const QPoint at = box->rect().center();
            QHelpEvent e(QEvent::ToolTip, at, box->mapToGlobal(at));
            QCoreApplication::sendEvent(box, &e);
            QVERIFY(QToolTip::isVisible());
            QCOMPARE(QToolTip::text(), box->text());
            QToolTip::hideText();
        }
        open(*w, media("text.txt"));  // refused, but the box holds the name
        QCOMPARE(w->txtFile->toolTip(), media("text.txt"));
        w->txtOutPath->setText("/elsewhere");
        QCOMPARE(w->txtOutPath->toolTip(), QString("/elsewhere"));
    }

    // The frames keep as much room from the window's right edge as from its left,
    // and every control stays inside its frame. A caption's text ends before the
    // control to its right begins: the colon does not run into the list's border.
    void marginsAndCaptionsClear() {
        auto w = start();
        QVERIFY(w);
        for (QGroupBox* frame : {w->FrameInputFile, w->Frame3, w->FrameView}) {
            const int left = frame->x(), right = w->width() - 1 - frame->geometry().right();
            QVERIFY2(std::abs(left - right) <= 2, qPrintable(QString("%1: left %2, right %3")
                                                                 .arg(frame->objectName()).arg(left).arg(right)));
            for (QWidget* c : frame->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                if (w->Controls().contains(c) && c->isVisibleTo(w.get()))
                    QVERIFY2(frame->rect().contains(c->geometry()), qPrintable(c->objectName()));
        }
        const std::pair<SkinLabel*, QWidget*> captions[] = {{w->SkinLabel1, w->Combo1}, {w->SkinLabel2, w->txtOutPath}};
        for (const auto& [caption, control] : captions) {
            const int textEnd = caption->x() + caption->fontMetrics().horizontalAdvance(caption->text());
            QVERIFY2(textEnd < control->x(), qPrintable(QString("%1 ends at %2, %3 begins at %4")
                                                            .arg(caption->objectName()).arg(textEnd)
                                                            .arg(control->objectName()).arg(control->x())));
        }
    }

    // A path too long for its box shows its end, the file or folder that matters,
    // behind a leading ellipsis, within the box; a short one shows whole. The whole
    // path stays the text and the tool tip.
    void pathBoxesShowPathEnd_data() {
        QTest::addColumn<QString>("box");
        QTest::addColumn<bool>("longPath");
        for (const char* box : {"txtFile", "txtOutPath"}) {
            QTest::addRow("%s, long path", box) << QString(box) << true;
            QTest::addRow("%s, short path", box) << QString(box) << false;
        }
    }
    void pathBoxesShowPathEnd() {
        QFETCH(QString, box);
        QFETCH(bool, longPath);
        auto w = start();
        QVERIFY(w);
        auto* edit = w->findChild<PathBox*>(box);
        QVERIFY(edit);
        const QString path = longPath ? "/media/archive/holiday recordings of the summer/second week/beach.mp4"
                                      : "/tmp/a.mp4";
        edit->setText(path);
        QCOMPARE(edit->text(), path);
        QCOMPARE(edit->toolTip(), path);
        const QString shown = edit->shownText();
        QVERIFY(edit->fontMetrics().horizontalAdvance(shown) <= edit->contentsRect().width());
        if (!longPath) {
            QCOMPARE(shown, path);
            return;
        }
        QVERIFY2(shown.startsWith(QChar(0x2026)) && shown.size() > 8, qPrintable(shown));
        QVERIFY2(path.endsWith(shown.mid(1)), qPrintable(shown));
        // Drawn so: the box's picture is that of the shortened text, not of the path cut off.
        const QImage drawn = edit->grab().toImage();
        edit->setText(shown);
        QCOMPARE(edit->grab().toImage(), drawn);
    }

    // The highlighted entry of every drop-down list, the window's and the file
    // dialog's file-type list, reads as text on a background of its own, as drawn.
    void highlightedListEntryReadable() {
        auto w = start();
        QVERIFY(w);
        QFileDialog dlg(w.get());
        w->CommonDialog->Filter = "All files (*.*)|*.*|AVI Files (*.avi)|*.avi|Mpeg files (*.mpg)|*.mpg|";
        w->CommonDialog->Prepare(dlg, CommonDialog::Kind::Open);
        dlg.show();
        auto* fileTypes = dlg.findChild<QComboBox*>("fileTypeCombo");
        QVERIFY(fileTypes);
        for (QComboBox* list : {w->ComboVideoSize, w->cmbFormat, w->Combo1, fileTypes}) {
            list->setEnabled(true);
            list->showPopup();
            QAbstractItemView* view = list->view();
            QVERIFY2(view->isVisible(), qPrintable(list->objectName()));
            const QModelIndex plain = view->model()->index(0, list->modelColumn());
            const QModelIndex lit = view->model()->index(1, list->modelColumn());
            view->setCurrentIndex(lit);  // as the pointer or the arrow keys do
            const QImage shot = view->viewport()->grab().toImage();
            // The most common colour of an entry is its background; its text is the
            // colour farthest from that.
            auto colours = [&](const QModelIndex& entry) {
                const QRect r = view->visualRect(entry).adjusted(3, 2, -3, -2) & shot.rect();
                QHash<QRgb, int> count;
                for (int y = r.top(); y <= r.bottom(); ++y)
                    for (int x = r.left(); x <= r.right(); ++x) ++count[shot.pixel(x, y)];
                QRgb back = 0;
                for (auto it = count.cbegin(); it != count.cend(); ++it)
                    if (it.value() > count.value(back)) back = it.key();
                int text = 0;
                for (auto it = count.cbegin(); it != count.cend(); ++it)
                    text = std::max(text, std::abs(qGray(it.key()) - qGray(back)));
                return std::pair{back, text};
            };
            const auto [litBack, litText] = colours(lit);
            const auto [plainBack, plainText] = colours(plain);
            QVERIFY2(litText > 100, qPrintable(list->objectName()));
            QVERIFY2(plainText > 100, qPrintable(list->objectName()));
            QVERIFY2(std::abs(qGray(litBack) - qGray(plainBack)) > 60, qPrintable(list->objectName()));
            list->hidePopup();
        }
    }

    void dialogFilters() {
        CommonDialog d(nullptr);
        d.Filter = "All files (*.*)|*.*|Mpeg files (*.mpg, *.mpeg)|*.mpg; *.mpeg|";
        QCOMPARE(d.NameFilters(), (QStringList{"All files (*.*) (*)", "Mpeg files (*.mpg, *.mpeg) (*.mpg *.mpeg)"}));
        // The filter the user chose is offered again next time.
        fx_.answer = "/x.mpg";
        fx_.answerFilterIndex = 2;
        d.ShowOpen();
        QCOMPARE(d.FileName, QString("/x.mpg"));
        fx_.answer.clear();
        d.ShowSave();  // cancelled, no error asked for
        QCOMPARE(d.FileName, QString());
        QCOMPARE(fx_.dialogs.last().filterIndex, 2);
        QCOMPARE(fx_.dialogs.last().kind, CommonDialog::Kind::Save);
        d.CancelError = true;
        QVERIFY_THROWS_EXCEPTION(DialogCancelled, d.ShowOpen());
    }

    // Without its splash picture the program says so and ends, storing nothing.
    void missingSplashFile() {
        store("format folder", "GIF");
        const QByteArray before = [] {
            QFile f(CRegister::StoreFile(HKEY_LOCAL_MACHINE));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        QVERIFY(QFile::remove(ProgramFolder() + "/Load.spl"));
        frmmain w;
        QVERIFY(!w.Form_Load());
        QCOMPARE(fx_.boxes.size(), 1);
        QCOMPARE(fx_.boxes[0].prompt, QString("Can't load skin file"));
        QCOMPARE(fx_.boxes[0].title, QString("Framesift"));
        QCOMPARE(fx_.boxes[0].buttons, MsgButtons::Ok);
        w.close();
        QFile f(CRegister::StoreFile(HKEY_LOCAL_MACHINE));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), before);
        // The lock is free again for the next start.
        QVERIFY(InstanceLock(InstanceLockPath()).tryLock());
    }

    void secondInstance() {
        {
            auto first = start();
            QVERIFY(first);
            frmmain second;
            QVERIFY(!second.Form_Load());  // ends at once, says nothing
            QVERIFY(fx_.boxes.isEmpty());
            QVERIFY(!second.isVisible());
            second.close();
            first->close();
        }
        // The first one has ended: the lock file left behind blocks nobody, as after
        // a crash.
        QVERIFY(QFileInfo::exists(InstanceLockPath()));
        auto third = start();
        QVERIFY(third);
    }

    void settingsKeptBetweenRuns() {
        {
            auto w = start();  // first start: the defaults
            QVERIFY(w);
            QCOMPARE(w->IntervalSetting, QString("1 minute"));
            w->close();
        }
        QCOMPARE(stored("format Folder"), QString("BMP"));
        QCOMPARE(stored("time Folder"), QString("1 minute"));
        QCOMPARE(stored("outpath folder"), fx_.home);
        {
            auto w = start();
            QVERIFY(w);
            w->cmbFormat->setCurrentIndex(w->cmbFormat->findText("PNG"));
            w->Combo1->setCurrentIndex(1);
            w->txtOutPath->setText("/data/Ünï out ");
            w->close();
        }
        QCOMPARE(stored("format Folder"), QString("PNG"));
        QCOMPARE(stored("time Folder"), QString("20 frames             "));
        {
            auto w = start();
            QVERIFY(w);
            QCOMPARE(w->cmbFormat->currentText(), QString("PNG"));
            QCOMPARE(w->txtOutPath->text(), QString("/data/Ünï out "));
            QCOMPARE(w->Combo1->currentIndex(), -1);  // the interval is kept, not shown
            QCOMPARE(w->IntervalSetting, QString("20 frames             "));
            w->txtOutPath->setText("");  // stored empty: the next start proposes the default
            w->close();
        }
        QCOMPARE(stored("time Folder"), QString("20 frames             "));
        auto w = start();
        QVERIFY(w);
        QCOMPARE(w->txtOutPath->text(), fx_.home);
    }

    void storedFormat_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        QTest::newRow("other capitals") << "png" << "PNG";
        QTest::newRow("lower-case entry") << "J2K" << "j2k";
        QTest::newRow("unknown falls back") << "tiff" << "BMP";
        QTest::newRow("empty is absent") << "" << "BMP";
    }
    void storedFormat() {
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        store("FORMAT FOLDER", stored);
        auto w = start();
        QVERIFY(w);
        QCOMPARE(w->cmbFormat->currentText(), shown);
        QCOMPARE(w->FormatSetting, shown);
    }
};

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
