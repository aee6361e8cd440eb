// The video information window, offscreen: its boxes against the engine's own
// facts for files with both tracks, video only and audio only, in sequences that
// show which boxes keep earlier values; unreadable files; reopening; formatting.
// The window is shown through the modal seam; no test waits on a real modal loop.

#include "window_fixture.h"

#include "app/status_bar.h"
#include "skin/window/skin.h"
#include "video/window/frm_video_info.h"
#include "video/video_file.h"

#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QRegularExpression>
#include <QTest>

#include <functional>
#include <string>

using namespace framesift;
using test::media;

namespace {

// Each box and the engine value it shows, read through the engine object's
// accessors (the window reads the facts struct behind them).
using Fact = std::function<std::string(const VideoFile&)>;
struct BoxFact {
    const char* box;
    Fact fact;
};
std::string n(int v) { return std::to_string(v); }
const QList<BoxFact> kVideoBoxes = {
    {"txtVideoFormatString", [](const VideoFile& v) { return v.VideoFormatString(); }},
    {"txtVideoDuration", [](const VideoFile& v) { return n(v.VideoDuration()); }},
    {"txtRate", [](const VideoFile& v) { return n(v.VideoBitRate()); }},
    {"txtCount", [](const VideoFile& v) { return n(v.FrameCount()); }},
    {"txtWidth", [](const VideoFile& v) { return n(v.FrameWidth()); }},
    {"txtHeight", [](const VideoFile& v) { return n(v.FrameHeight()); }},
    {"txtFrameRate", [](const VideoFile& v) {
         char s[32];
         std::snprintf(s, sizeof s, "%.15g", v.FrameRate());  // the C locale's '.' as the test runs
         return std::string(s);
     }},
};
const QList<BoxFact> kAudioBoxes = {
    {"txtFormatString", [](const VideoFile& v) { return v.AudioFormatString(); }},
    {"txtAudioDuration", [](const VideoFile& v) { return n(v.AudioDuration()); }},
    {"txtBitRate", [](const VideoFile& v) { return n(v.AudioBitRate()); }},
    {"txtFrequency", [](const VideoFile& v) { return n(v.AudioFrequency()); }},
    {"txtSamplesCount", [](const VideoFile& v) { return n(v.AudioSamplesCount()); }},
    {"txtChannels", [](const VideoFile& v) { return n(v.AudioChannels()); }},
    {"txtFormatTag", [](const VideoFile& v) { return n(v.AudioFormatTag()); }},
};

QString box(frmVideoInfo& w, const char* name) {
    auto* b = w.findChild<QLineEdit*>(name);
    return b ? b->text() : QStringLiteral("<no box %1>").arg(QLatin1String(name));
}

}  // namespace

class VideoInfoTest : public QObject {
    Q_OBJECT
    test::WindowFixture fx_;

    // Opens `path` with "   Browse" and presses " video information".
    void showInfo(frmmain& w, const QString& path) {
        fx_.open(w, path);
        w.Command5->click();
    }

private slots:
    void init() { QVERIFY(fx_.enter()); }
    void cleanup() { QLocale::setDefault(QLocale::c()); }
    void initTestCase() { QLocale::setDefault(QLocale::c()); }

    void emptyInputBoxDoesNothing() {
        auto w = fx_.start();
        QVERIFY(w);
        w->Command5->click();
        QVERIFY(fx_.modals.isEmpty());
        QVERIFY(!w->VideoInfoWindow);
        QVERIFY(fx_.boxes.isEmpty());
    }

    // Files shown one after the other in the same window. A track the file lacks
    // shows "False", and its boxes keep what the last file with that track showed
    // (or stay empty).
    void boxes_data() {
        QTest::addColumn<QStringList>("files");
        QTest::newRow("video and audio") << QStringList{"with_audio.mp4"};
        QTest::newRow("video only") << QStringList{"ntsc.mp4"};
        QTest::newRow("audio only") << QStringList{"audio.m4a"};
        QTest::newRow("video only after both") << QStringList{"with_audio.mp4", "ntsc.mp4"};
        QTest::newRow("audio only after both") << QStringList{"with_audio.mp4", "audio.wav"};
        QTest::newRow("both after audio only") << QStringList{"audio.wav", "h264_bframes.mp4", "with_audio.mp4"};
    }
    void boxes() {
        QFETCH(QStringList, files);
        auto w = fx_.start();
        QVERIFY(w);
        QHash<QString, QString> expected;
        QString hasVideo, hasAudio;
        for (const QString& file : files) {
            VideoFile facts;
            facts.OpenFile(media(file.toUtf8()).toStdString());
            auto note = [&](const QList<BoxFact>& boxes, bool present, QString& has) {
                has = present ? "True" : "False";
                if (present)
                    for (const BoxFact& b : boxes) expected[b.box] = QString::fromStdString(b.fact(facts));
            };
            note(kVideoBoxes, facts.HasVideo(), hasVideo);
            note(kAudioBoxes, facts.HasAudio(), hasAudio);
            showInfo(*w, media(file.toUtf8()));
        }
        QCOMPARE(fx_.modals.size(), files.size());
        QVERIFY(fx_.boxes.isEmpty());
        frmVideoInfo& info = *w->VideoInfoWindow;
        QCOMPARE(info.txtHasVideo->text(), hasVideo);
        QCOMPARE(info.txtHasAudio->text(), hasAudio);
        for (const QList<BoxFact>* boxes : {&kVideoBoxes, &kAudioBoxes})
            for (const BoxFact& b : *boxes) QCOMPARE(box(info, b.box), expected.value(b.box));
        // The main window's own video is left as it was.
        QVERIFY(w->VideoLoaded);
        QCOMPARE(w->txtFile->text(), media(files.last().toUtf8()));
    }

    // What a user reads for the shipped fixtures, written out.
    void knownValues() {
        auto w = fx_.start();
        QVERIFY(w);
        showInfo(*w, media("with_audio.mp4"));
        frmVideoInfo& info = *w->VideoInfoWindow;
        QCOMPARE(info.txtWidth->text(), QString("96"));
        QCOMPARE(info.txtHeight->text(), QString("64"));
        QCOMPARE(info.txtCount->text(), QString("50"));
        QCOMPARE(info.txtFrameRate->text(), QString("25"));
        QCOMPARE(info.txtVideoDuration->text(), QString("2000"));
        QCOMPARE(info.txtFrequency->text(), QString("44100"));
        QCOMPARE(info.txtChannels->text(), QString("1"));
        QCOMPARE(info.txtFormatTag->text(), QString("255"));  // AAC's WAVE tag
        QCOMPARE(info.txtFormatString->text(), QString("AAC (Advanced Audio Coding)"));
        showInfo(*w, media("audio.wav"));
        QCOMPARE(info.txtFormatTag->text(), QString("1"));  // PCM
        QCOMPARE(info.txtChannels->text(), QString("2"));
        QCOMPARE(info.txtFrequency->text(), QString("22050"));
    }

    void frameRateText_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<double>("rate");
        QTest::addColumn<QString>("text");
        QTest::newRow("25") << "C" << 25.0 << "25";
        QTest::newRow("29.97") << "C" << 29.97 << "29.97";
        QTest::newRow("23.976") << "C" << 23.976 << "23.976";
        QTest::newRow("30000/1001, 15 digits") << "C" << 30000.0 / 1001 << "29.97002997003";
        QTest::newRow("0") << "C" << 0.0 << "0";
        QTest::newRow("large, no group separator") << "de_DE" << 1234.5 << "1234,5";
        QTest::newRow("29.97, German comma") << "de_DE" << 29.97 << "29,97";
        QTest::newRow("25, German") << "de_DE" << 25.0 << "25";
        QTest::newRow("29.97, English") << "en_US" << 29.97 << "29.97";
    }
    void frameRateText() {
        QFETCH(QString, locale);
        QFETCH(double, rate);
        QFETCH(QString, text);
        QLocale::setDefault(QLocale(locale));
        QCOMPARE(frmVideoInfo::FrameRateText(rate), text);
    }

    // Whole numbers in plain digits whatever the locale; the frame rate with its
    // decimal separator.
    void numbersUnderALocaleWithGroups() {
        QLocale::setDefault(QLocale("de_DE"));
        auto w = fx_.start();
        QVERIFY(w);
        showInfo(*w, media("with_audio.mp4"));
        frmVideoInfo& info = *w->VideoInfoWindow;
        static const QRegularExpression digits("^-?[0-9]+$");
        for (QLineEdit* b : {info.txtVideoDuration, info.txtRate, info.txtWidth, info.txtHeight, info.txtCount,
                             info.txtAudioDuration, info.txtFormatTag, info.txtFrequency, info.txtChannels,
                             info.txtSamplesCount, info.txtBitRate})
            QVERIFY2(digits.match(b->text()).hasMatch(), qPrintable(b->objectName() + ": " + b->text()));
        QVERIFY(info.txtRate->text().toInt() > 1000);  // large enough that a locale would group it
        showInfo(*w, media("ntsc.mp4"));
        QCOMPARE(info.txtFrameRate->text(), QString("29,97"));
    }

    // A file the engine cannot open: one box naming it and the engine's words, and
    // every box cleared, not left with the values of the file shown before. The
    // window's re-activation when the box closes does not read the file again.
    void unreadableFile() {
        auto w = fx_.start();
        QVERIFY(w);
        showInfo(*w, media("with_audio.mp4"));
        fx_.open(*w, media("text.txt"));  // refused by the main window; the name stays in the box
        QCOMPARE(w->txtFile->text(), media("text.txt"));
        fx_.boxes.clear();
        fx_.whileModal = [&](QDialog& d) {
            QCOMPARE(fx_.boxes.size(), 1);
            // What a message box closing over the window does to it.
            QEvent activate(QEvent::WindowActivate);
            QCoreApplication::sendEvent(&d, &activate);
            QCoreApplication::sendPostedEvents(&d, QEvent::MetaCall);
            QCOMPARE(fx_.boxes.size(), 1);
        };
        w->Command5->click();
        QCOMPARE(fx_.boxes.size(), 1);
        const MsgBoxRequest& box = fx_.boxes.front();
        QCOMPARE(box.icon, MsgIcon::Critical);
        QCOMPARE(box.title, QString("Framesift"));
        QVERIFY2(box.prompt.contains(media("text.txt")), qPrintable(box.prompt));
        for (QLineEdit* b : w->VideoInfoWindow->findChildren<QLineEdit*>())
            QVERIFY2(b->text().isEmpty(), qPrintable(b->objectName()));
        QVERIFY(fx_.endings.isEmpty());
    }

    // Created once, hidden by "&Close", and at the next opening it reads the file
    // again: the file named in the input box has changed on disk in between.
    void reopenAfterFileChanged() {
        auto w = fx_.start();
        QVERIFY(w);
        const QString clip = fx_.dir + "/clip.mp4";
        QVERIFY(QFile::copy(media("with_audio.mp4"), clip));
        fx_.whileModal = [](QDialog& d) { static_cast<frmVideoInfo&>(d).cmdClose->click(); };
        showInfo(*w, clip);
        QPointer<frmVideoInfo> info = w->VideoInfoWindow;
        QVERIFY(info && info->isHidden());
        QCOMPARE(info->txtCount->text(), QString("50"));
        QCOMPARE(info->txtHasAudio->text(), QString("True"));
        const QString look = info->styleSheet();

        QVERIFY(QFile::remove(clip));
        QVERIFY(QFile::copy(media("ntsc.mp4"), clip));
        // The skin is not read again for a window that exists.
        QFile skin(ProgramFolder() + "/zel.skn");
        QVERIFY(skin.open(QIODevice::WriteOnly | QIODevice::Truncate));
        skin.write("[videoinfo]\n#frmVideoInfo { background: red; }\n");
        skin.close();
        w->Command5->click();
        QCOMPARE(w->VideoInfoWindow, info.data());
        QCOMPARE(info->styleSheet(), look);
        QCOMPARE(info->txtCount->text(), QString("15"));
        QCOMPARE(info->txtFrameRate->text(), QString("29.97"));
        QCOMPARE(info->txtHasAudio->text(), QString("False"));
        QCOMPARE(info->txtFrequency->text(), QString("44100"));  // kept from before
        QCOMPARE(fx_.modals, QStringList({"frmVideoInfo", "frmVideoInfo"}));
    }

    // The window as designed: caption, width, groups, labels, skin sections.
    void window() {
        auto w = fx_.start();
        QVERIFY(w);
        showInfo(*w, media("with_audio.mp4"));
        frmVideoInfo& info = *w->VideoInfoWindow;
        QCOMPARE(info.windowTitle(), QString("video information"));
        QCOMPARE(info.parentWidget(), w.get());
        QCOMPARE(info.width(), 458);  // 6870 twips
        QCOMPARE(info.cmdClose->text(), QString("&Close"));
        QCOMPARE(info.FrameAttributes->title(), QString("Attributes"));
        QCOMPARE(info.FrameVideo->title(), QString("Video"));
        QCOMPARE(info.FrameAudio->title(), QString("Audio"));
        auto labels = [](QGroupBox* g) {
            QStringList texts;
            for (QLabel* l : g->findChildren<QLabel*>()) texts << l->text();
            return texts;
        };
        QCOMPARE(labels(info.FrameAttributes), QStringList({"Has Audio:", "Has Video:"}));
        QCOMPARE(labels(info.FrameVideo), QStringList({"Duration", "ms", "Bit Rate:", "Width:", "Height:",
                                                       "Frame Count:", "Frame Rate:", "Codec name:"}));
        QCOMPARE(labels(info.FrameAudio), QStringList({"Duration", "ms", "FormatTag:", "Frequency:", "Hz",
                                                       "Channels:", "Samples Count:", "BitRate:", "kbps",
                                                       "Codec name:"}));
        // Every box lies inside its group, clear of the others.
        const QList<QLineEdit*> all = info.findChildren<QLineEdit*>();
        QCOMPARE(all.size(), 16);
        for (QLineEdit* a : all) {
            QVERIFY(a->parentWidget()->rect().contains(a->geometry()));
            for (QLineEdit* b : all)
                if (a != b && a->parentWidget() == b->parentWidget())
                    QVERIFY2(!a->geometry().intersects(b->geometry()), qPrintable(a->objectName()));
        }
        // Sections: the window's own, "Frame" for the groups, "Button" for Close,
        // nothing for boxes and plain labels.
        const QString path = ProgramFolder() + "/zel.skn";
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const SkinFile skin = SkinFile::Read(f.readAll(), path);
        QCOMPARE(info.styleSheet(), skin.section("videoinfo"));
        for (QGroupBox* g : {info.FrameAttributes, info.FrameVideo, info.FrameAudio})
            QCOMPARE(g->styleSheet(), skin.section("Frame"));
        QCOMPARE(info.cmdClose->styleSheet(), skin.section("Button"));
        QCOMPARE(info.txtWidth->styleSheet(), QString());
    }
};

QTEST_MAIN(VideoInfoTest)
#include "video_info_test.moc"
