// "Save Frame To File " in the main window, offscreen: the Save dialog is answered
// through its seam, message boxes through theirs.
//
// The clip h264_bframes.mp4 has 50 frames of 96x64, each with its own picture.

#include "window_fixture.h"

#include "export/format_tables.h"
#include "export/image_file.h"
#include "video/video_file.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstring>
#include <functional>

using namespace framesift;
using test::media;

namespace {

QByteArray contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// Frame `n` of the clip.
VideoFrame clipFrame(VideoFile& v, int n) {
    v.OpenFile(test::mediaPath("h264_bframes.mp4"));
    VideoFrame frame;
    for (int i = 0; i < n; ++i) frame = v.ReadFrame();
    return frame;
}

// The file the writer makes of frame `n` in `format`.
QByteArray written(PictureFormat format, int n, const QString& scratch) {
    VideoFile v;
    const VideoFrame frame = clipFrame(v, n);
    ImageFile().save(format, frame, scratch.toStdString());
    return contents(scratch);
}

// The next file dialog is Qt's own, not the seam's answer: once it is up,
// `answer` is given it, then it is accepted as the Save or Open button would.
// `offered` gets the number (from 1) of the type it opened with.
void answerRealDialog(int* offered, std::function<void(QFileDialog&, QComboBox&, QLineEdit&)> answer) {
    CommonDialog::SetResponder({});
    QTimer::singleShot(0, [=] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QFileDialog*>(top);
            if (!dialog || !dialog->isVisible()) continue;
            auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (!types || !name) break;
            *offered = types->currentIndex() + 1;
            answer(*dialog, *types, *name);
            QMetaObject::invokeMethod(dialog, "accept");  // the Save or Open button
            return;
        }
        qWarning("no file dialog came up");
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(top)) d->reject();
    });
}

// Chooses type `number` (from 1) in the dialog's type list as the user does: the
// dialog follows the list's activation.
void chooseType(QComboBox& types, int number) {
    types.setCurrentIndex(number - 1);
    emit types.activated(number - 1);
}

}  // namespace

class SaveAsTest : public QObject {
    Q_OBJECT
    std::unique_ptr<test::WindowFixture> fx_;

    // The window with `path` open (the clip when empty), frame `frame` on screen.
    std::unique_ptr<frmmain> ready(int frame = 1, QString path = QString()) {
        auto w = fx_->start();
        if (!w) return nullptr;
        fx_->open(*w, path.isEmpty() ? media("h264_bframes.mp4") : path);
        if (!w->VideoLoaded) return nullptr;
        for (int n = 1; n < frame; ++n) w->cmdNextFrame_Click();
        fx_->dialogs.clear();
        fx_->boxes.clear();
        fx_->answer.clear();  // the next dialog is cancelled, not given the clip
        return w;
    }

private slots:
    void init() {
        fx_.reset();
        fx_ = std::make_unique<test::WindowFixture>();
        QVERIFY(fx_->enter());
    }
    void cleanupTestCase() { fx_.reset(); }

    // With no video open nothing happens: no dialog, no box.
    void noVideo() {
        auto w = fx_->start();
        QVERIFY(w);
        fx_->answer = fx_->dir + "/x.bmp";
        w->cmdSavePictureAs->click();
        fx_->open(*w, media("text.txt"));  // refused: nothing open, its name in the box
        fx_->boxes.clear();
        fx_->dialogs.clear();
        w->cmdSavePictureAs->click();
        QCOMPARE(fx_->dialogs.size(), 0);
        QCOMPARE(fx_->boxes.size(), 0);
        QVERIFY(!QFileInfo::exists(fx_->dir + "/x.bmp"));
    }

    // The dialog as it opens, and a cancel: nothing written, nothing said.
    void dialogAndCancel() {
        auto w = ready(17);
        QVERIFY(w);
        w->cmdSavePictureAs->click();
        QCOMPARE(fx_->dialogs.size(), 1);
        const auto& d = fx_->dialogs[0];
        QCOMPARE(d.kind, CommonDialog::Kind::Save);
        QCOMPARE(d.title, QString("Save Picture To File"));
        QVERIFY(d.cancelError);
        QCOMPARE(d.fileName, media("h264_bframes") + " Frame17");
        QCOMPARE(d.filter, QString("BMP Files (*.bmp)|*.bmp|JPEG Files (*.jpg)|*.jpg|GIF Files (*.gif)|*.gif|") +
                               "TIFF Files (*.tif)|*.TIF;*.TIF;*.cpt|PCX Files (*.pcx)|*.pcx|" +
                               "WMF Files (*.wmf)|*.wmf|EMF Files (*.emf)|*.emf|TGA Files (*.tga)|*.tga|" +
                               "PNG Files (*.png)|*.png|RAS Files (*.ras)|*.ras|JPEG2000 Files (*.j2k)|*.j2k|");
        QCOMPARE(fx_->boxes.size(), 0);
        QVERIFY(!QFileInfo::exists(media("h264_bframes") + " Frame17"));
    }

    // The suggestion drops the input's last four characters, whatever they are.
    void suggestion_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("suggested");
        QTest::newRow("three-letter extension") << "clip.avi" << "clip Frame17";
        QTest::newRow("four-letter extension") << "clip.mpeg" << "clip. Frame17";
    }
    void suggestion() {
        QFETCH(QString, input);
        QFETCH(QString, suggested);
        QVERIFY(QDir().mkpath(fx_->dir + "/in"));
        QVERIFY(QFile::copy(media("h264_bframes.mp4"), fx_->dir + "/in/" + input));
        auto w = ready(17, fx_->dir + "/in/" + input);
        QVERIFY(w);
        fx_->answer = fx_->dir + "/in/" + suggested;
        w->cmdSavePictureAs->click();
        QCOMPARE(fx_->dialogs.size(), 1);
        QCOMPARE(fx_->dialogs[0].fileName, fx_->dir + "/in/" + suggested);
        // Written under the name as returned, without an extension, in the type offered.
        QCOMPARE(contents(fx_->dir + "/in/" + suggested), written(PictureFormat::Bmp, 17, fx_->dir + "/ref"));
    }

    // The file type chosen in the open dialog is the one the Save dialog offers;
    // the save routine never sets it, and the next save offers the type chosen last.
    void fileTypeShared() {
        auto w = fx_->start();
        QVERIFY(w);
        fx_->answerFilterIndex = 2;
        fx_->open(*w, media("h264_bframes.mp4"));
        QVERIFY(w->VideoLoaded);
        fx_->answerFilterIndex = 0;
        fx_->answer = fx_->dir + "/first";
        w->cmdSavePictureAs->click();
        fx_->answerFilterIndex = 9;
        fx_->answer = fx_->dir + "/second";
        w->cmdSavePictureAs->click();
        fx_->answerFilterIndex = 0;
        fx_->answer = fx_->dir + "/third";
        w->cmdSavePictureAs->click();
        QCOMPARE(fx_->dialogs.size(), 4);
        QCOMPARE(fx_->dialogs[1].filterIndex, 2);
        QCOMPARE(fx_->dialogs[2].filterIndex, 2);
        QCOMPARE(fx_->dialogs[3].filterIndex, 9);
        QCOMPARE(contents(fx_->dir + "/first"), written(PictureFormat::Jpeg, 1, fx_->dir + "/ref"));
        QCOMPARE(contents(fx_->dir + "/second"), written(PictureFormat::Png, 1, fx_->dir + "/ref"));
        QCOMPARE(contents(fx_->dir + "/third"), written(PictureFormat::Png, 1, fx_->dir + "/ref"));
    }

    // Each of the eleven types writes its own format, whatever the name's extension;
    // one file only (no bitmap beside the raster picture).
    void eachType_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<PictureFormat>("format");
        const std::pair<const char*, PictureFormat> types[] = {
            {"BMP", PictureFormat::Bmp}, {"JPEG", PictureFormat::Jpeg}, {"GIF", PictureFormat::Gif},
            {"TIFF", PictureFormat::Tiff}, {"PCX", PictureFormat::Pcx}, {"WMF", PictureFormat::Wmf},
            {"EMF", PictureFormat::Emf}, {"TGA", PictureFormat::Tga}, {"PNG", PictureFormat::Png},
            {"RAS", PictureFormat::Ras}, {"JPEG2000", PictureFormat::J2k},
        };
        int index = 0;
        for (const auto& [name, format] : types) QTest::newRow(name) << ++index << format;
    }
    void eachType() {
        QFETCH(int, index);
        QFETCH(PictureFormat, format);
        auto w = ready(5);
        QVERIFY(w);
        QVERIFY(QDir().mkpath(fx_->dir + "/pictures"));
        fx_->answer = fx_->dir + "/pictures/x.png";
        fx_->answerFilterIndex = index;
        w->cmdSavePictureAs->click();
        QCOMPARE(fx_->boxes.size(), 0);
        QCOMPARE(QDir(fx_->dir + "/pictures").entryList(QDir::Files | QDir::Hidden), QStringList{"x.png"});
        const QByteArray expected = written(format, 5, fx_->dir + "/ref");
        QVERIFY(!expected.isEmpty());
        QCOMPARE(contents(fx_->dir + "/pictures/x.png"), expected);
    }

    // Through Qt's own dialog, without the seam: the type picked in its list decides
    // the format whatever extension the name has, and the dialog opens on the type
    // chosen last, in the open dialog (which shares it) or the previous save.
    void realDialog() {
        auto w = fx_->start();
        QVERIFY(w);
        int offered = 0;
        answerRealDialog(&offered, [](QFileDialog&, QComboBox& types, QLineEdit& name) {
            chooseType(types, 2);  // "AVI Files"
            name.setText(media("h264_bframes.mp4"));
        });
        w->cmdFile->click();
        QVERIFY(w->VideoLoaded);
        QCOMPARE(offered, 1);
        for (int n = 1; n < 5; ++n) w->cmdNextFrame_Click();
        QVERIFY(QDir().mkpath(fx_->dir + "/pictures"));

        const std::pair<const char*, PictureFormat> types[] = {
            {"x.png", PictureFormat::Bmp},  {"x.bmp", PictureFormat::Jpeg}, {"x.png", PictureFormat::Gif},
            {"x.tif", PictureFormat::Tiff}, {"x", PictureFormat::Pcx},      {"x.png", PictureFormat::Wmf},
            {"x.jpg", PictureFormat::Emf},  {"x.png", PictureFormat::Tga},  {"x.bmp", PictureFormat::Png},
            {"x.png", PictureFormat::Ras},  {"x.png", PictureFormat::J2k},
        };
        int last = 2;
        int saves = 0;
        // Each type once, out of order, then the type offered taken as it is.
        for (int number : {9, 1, 4, 11, 2, 3, 5, 6, 7, 8, 10, 0}) {
            const int chosen = number ? number : last;
            const QString path = fx_->dir + QStringLiteral("/pictures/%1-").arg(++saves) + types[chosen - 1].first;
            answerRealDialog(&offered, [=](QFileDialog&, QComboBox& list, QLineEdit& name) {
                if (number) chooseType(list, number);
                name.setText(path);  // typed after the type: the extension stays as typed
            });
            w->cmdSavePictureAs->click();
            QCOMPARE(offered, last);
            QCOMPARE(fx_->boxes.size(), 0);
            const QByteArray expected = written(types[chosen - 1].second, 5, fx_->dir + "/ref");
            QVERIFY(!expected.isEmpty());
            QVERIFY2(contents(path) == expected, qPrintable(path + " is not " + types[chosen - 1].first));
            last = chosen;
        }
    }

    // Qt's dialog names the chosen type by the whole filter or, with the details
    // hidden, by its description alone: either gives the type's number.
    void filterNumber_data() {
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("number");
        QTest::newRow("whole filter") << "PNG Files (*.png) (*.png)" << 9;
        QTest::newRow("description") << "PNG Files (*.png)" << 9;
        QTest::newRow("JPEG, not JPEG2000") << "JPEG Files (*.jpg)" << 2;
        QTest::newRow("JPEG2000") << "JPEG2000 Files (*.j2k)" << 11;
        QTest::newRow("TIFF's three patterns") << "TIFF Files (*.tif) (*.TIF *.TIF *.cpt)" << 4;
        QTest::newRow("none") << "Other Files (*.xyz)" << 0;
        QTest::newRow("empty") << "" << 0;
    }
    void filterNumber() {
        QFETCH(QString, shown);
        QFETCH(int, number);
        CommonDialog d(nullptr);
        d.Filter = QString::fromStdString(saveDialogFilter());
        QCOMPARE(d.FilterNumber(shown), number);
    }

    // An existing file is replaced once the dialog has asked (Qt's dialog asks;
    // the answer comes through the seam).
    void existingFileReplaced() {
        QFileDialog dialog;
        CommonDialog d(nullptr);
        d.Prepare(dialog, CommonDialog::Kind::Save);
        QVERIFY(!dialog.testOption(QFileDialog::DontConfirmOverwrite));

        auto w = ready(3);
        QVERIFY(w);
        const QString path = fx_->dir + "/old.bmp";
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("old");
        }
        fx_->answer = path;
        fx_->answerFilterIndex = 1;
        w->cmdSavePictureAs->click();
        QCOMPARE(contents(path), written(PictureFormat::Bmp, 3, fx_->dir + "/ref"));
    }

    // A write that fails says which file and why; the dialog's cancel says nothing.
    void failingWrite() {
        auto w = ready();
        QVERIFY(w);
        const QString path = fx_->dir + "/no such folder/x.bmp";
        fx_->answer = path;
        fx_->answerFilterIndex = 1;
        w->cmdSavePictureAs->click();
        QCOMPARE(fx_->boxes.size(), 1);
        QCOMPARE(fx_->boxes[0].icon, MsgIcon::Critical);
        QCOMPARE(fx_->boxes[0].buttons, MsgButtons::Ok);
        QCOMPARE(fx_->boxes[0].title, QString("Framesift"));
        const QString reason = QString::fromStdString(std::generic_category().message(ENOENT));
        QVERIFY2(fx_->boxes[0].prompt.contains("\"" + path + "\": " + reason), qPrintable(fx_->boxes[0].prompt));
    }

    // During playback the frame on screen moves on while the dialog is open; the
    // picture written is the frame whose number the suggested name carries.
    void savedDuringPlayback() {
        auto w = ready(17);
        QVERIFY(w);
        w->play->click();
        CommonDialog::SetResponder([&](CommonDialog& d, CommonDialog::Kind) {
            for (int i = 0; i < 6; ++i) w->cmdNextFrame_Click();
            d.FileName = fx_->dir + "/" + QFileInfo(d.FileName).fileName();
            d.FilterIndex = 1;
            return true;
        });
        w->cmdSavePictureAs->click();
        QCOMPARE(w->VideoFileIn->CurrentFrame(), 23);
        const QString path = fx_->dir + "/h264_bframes Frame17";
        QCOMPARE(contents(path), written(PictureFormat::Bmp, 17, fx_->dir + "/ref"));
    }
};

QTEST_MAIN(SaveAsTest)
#include "save_as_test.moc"
