// The main window, offscreen: start-up, opening videos, the early ends of start-up,
// and the settings kept from one run to the next. Dialogs and message boxes are
// answered through their seams; no test waits on a real one.

#include "app/app_env.h"
#include "program_sandbox.h"
#include "app/common_dialog.h"
#include "app/instance_lock.h"
#include "app/main_window.h"
#include "app/message_box.h"
#include "app/splash.h"
#include "app/status_bar.h"
#include "settings/register.h"
#include "skin/skin.h"
#include "skin/skin_label.h"
#include "video/video_file.h"
#include "video/video_view.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace framesift;

namespace {
const QString kKey = QStringLiteral("\\Software\\Quorvane\\framesift");
const QString kNotVideo = QStringLiteral("Specified file is not a video file or format is not supported");
QString media(const char* name) { return QStringLiteral(FRAMESIFT_MEDIA_DIR "/") + QLatin1String(name); }
QString stored(const char* name) {
    return CRegister().REGGetSetting(HKEY_LOCAL_MACHINE, kKey, QLatin1String(name), QStringLiteral("<absent>"));
}
void store(const char* name, const QString& value) {
    QVERIFY(CRegister().REGSaveSetting(HKEY_LOCAL_MACHINE, kKey, QLatin1String(name), value));
}
}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT
    QTemporaryDir tmp_;
    QString dir_, home_;
    int run_ = 0;

    QList<MsgBoxRequest> boxes_;
    struct DialogSeen {
        CommonDialog::Kind kind;
        QString fileName, title, filter;
        bool cancelError;
        int filterIndex;
    };
    QList<DialogSeen> dialogs_;
    QString answer_;  // the file the user picks; "" cancels
    int answerFilterIndex_ = 0;

    std::unique_ptr<frmmain> start() {
        auto w = std::make_unique<frmmain>();
        if (!w->Form_Load()) return nullptr;
        w->show();
        return w;
    }
    void open(frmmain& w, const QString& path) {
        answer_ = path;
        w.cmdFile->click();
    }

private slots:
    void initTestCase() {
        // A home without a Pictures folder: the default output folder is home.
        home_ = tmp_.filePath("home");
        QVERIFY(QDir().mkpath(home_));
        qputenv("HOME", QFile::encodeName(home_));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home_ + "/.config"));
        SetMsgBoxHandler([this](const MsgBoxRequest& r) {
            boxes_ << r;
            return MsgResult::Ok;
        });
        CommonDialog::SetResponder([this](CommonDialog& d, CommonDialog::Kind kind) {
            dialogs_ << DialogSeen{kind, d.FileName, d.DialogTitle, d.Filter, d.CancelError, d.FilterIndex};
            if (answer_.isEmpty()) return false;
            d.FileName = answer_;
            if (answerFilterIndex_) d.FilterIndex = answerFilterIndex_;
            return true;
        });
    }

    void init() {
        // Every test gets its own program folder, settings store and lock.
        dir_ = tmp_.filePath(QString::number(++run_));
        QVERIFY(framesift::test::enterProgramSandbox(dir_));
        boxes_.clear();
        dialogs_.clear();
        answer_.clear();
        answerFilterIndex_ = 0;
    }

    void startupState() {
        auto w = start();
        QVERIFY(w);
        QCOMPARE(w->windowTitle(), QString("Framesift"));
        QCOMPARE(w->size(), QSize(439, 583));
        QVERIFY(boxes_.isEmpty());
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
        QCOMPARE(w->txtOutPath->text(), home_);
        QCOMPARE(w->Combo1->currentIndex(), -1);
        QVERIFY(!w->Check1->isChecked());
        QCOMPARE(w->txtFile->text(), QString());
        QVERIFY(!w->VideoLoaded);
        QCOMPARE(w->NextCaptureFrame, short(1));
        QVERIFY(w->VideoFileIn && !w->VideoFileIn->IsOpen());
        QVERIFY(w->ImageFile1);

        // An earlier control lies above a later one: the frame behind the buttons.
        for (QPushButton* b : {w->play, w->Command1, w->cmdstop})
            QCOMPARE(w->FrameView->childAt(b->geometry().center()), b);
        const QRect overlap = w->Command2->geometry() & w->Frame1->geometry();
        QVERIFY(!overlap.isEmpty());
        QCOMPARE(w->FrameView->childAt(overlap.center()), w->Command2);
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
        QFile f(FRAMESIFT_SOURCE_DIR "/skin/zel.skn");
        QVERIFY(f.open(QIODevice::ReadOnly));
        const SkinFile skin = SkinFile::Parse(QString::fromUtf8(f.readAll()));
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
            const QString copy = dir_ + "/" + path;
            QVERIFY(QDir().mkpath(QFileInfo(copy).absolutePath()));
            QVERIFY(QFile::copy(media("h264_bframes.mp4"), copy));
            path = copy;
        }
        auto w = start();
        QVERIFY(w);
        open(*w, path);

        QCOMPARE(dialogs_.size(), 1);
        const DialogSeen& d = dialogs_[0];
        QCOMPARE(d.kind, CommonDialog::Kind::Open);
        QCOMPARE(d.title, QString("Open Video File"));
        QCOMPARE(d.filter, QString("All files (*.*)|*.*|AVI Files (*.avi)|*.avi|Mpeg files (*.mpg, *.mpeg)|*.mpg; *.mpeg|"
                                   "Windows Media files (*.wmv, *.asf)|*.wmv; *.asf|Quick Time Files (*.mov, *.qt)|*.mov; *.qt|"));
        QVERIFY(d.cancelError);
        QCOMPARE(d.fileName, QString());

        QVERIFY(boxes_.isEmpty());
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
        QVERIFY(boxes_.isEmpty());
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
            path = dir_ + "/" + name;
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

        QCOMPARE(boxes_.size(), 1);
        QCOMPARE(boxes_[0].prompt, kNotVideo);
        QCOMPARE(boxes_[0].title, QString("Framesift"));
        QCOMPARE(boxes_[0].buttons, MsgButtons::Ok);
        QCOMPARE(boxes_[0].icon, MsgIcon::None);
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
        QVERIFY(boxes_.isEmpty());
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
        QCOMPARE(dialogs_.size(), 2);
        QVERIFY(boxes_.isEmpty());
        QVERIFY(!w->Timer1->isActive());
        QVERIFY(!w->Timer2->isActive());
        QCOMPARE(w->txtFile->text(), media("h264_bframes.mp4"));
        QVERIFY(w->VideoLoaded);
        QVERIFY(w->VideoFileIn->IsOpen());
        QCOMPARE(w->StatusBar->SimpleText(), QString("Current Time: 0ms    Current Frame: 1"));
    }

    void dialogFilters() {
        CommonDialog d(nullptr);
        d.Filter = "All files (*.*)|*.*|Mpeg files (*.mpg, *.mpeg)|*.mpg; *.mpeg|";
        QCOMPARE(d.NameFilters(), (QStringList{"All files (*.*) (*)", "Mpeg files (*.mpg, *.mpeg) (*.mpg *.mpeg)"}));
        // The filter the user chose is offered again next time.
        answer_ = "/x.mpg";
        answerFilterIndex_ = 2;
        d.ShowOpen();
        QCOMPARE(d.FileName, QString("/x.mpg"));
        answer_.clear();
        d.ShowSave();  // cancelled, no error asked for
        QCOMPARE(d.FileName, QString());
        QCOMPARE(dialogs_.last().filterIndex, 2);
        QCOMPARE(dialogs_.last().kind, CommonDialog::Kind::Save);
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
        QCOMPARE(boxes_.size(), 1);
        QCOMPARE(boxes_[0].prompt, QString("Can't load skin file"));
        QCOMPARE(boxes_[0].title, QString("Framesift"));
        QCOMPARE(boxes_[0].buttons, MsgButtons::Ok);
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
            QVERIFY(boxes_.isEmpty());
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
        QCOMPARE(stored("outpath folder"), home_);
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
        QCOMPARE(w->txtOutPath->text(), home_);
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
