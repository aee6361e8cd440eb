// The skin's elements on the main window, what a click on each name does, and the
// About window; skin files that are missing, incomplete or malformed. Modal windows
// and message boxes are answered through their seams.

#include "window_fixture.h"

#include "about/frm_about.h"
#include "export/export_messages.h"
#include "app/status_bar.h"
#include "skin/window/skin.h"
#include "skin/window/skin_element.h"
#include "skin/window/skin_label.h"

#include <QDesktopServices>
#include <QRegularExpression>
#include <QAbstractButton>
#include <QLabel>
#include <QFile>
#include <QGroupBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QUrl>

using namespace framesift;

namespace {

// Stands in for the desktop's handler of file links.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

QString skinSection(const QString& name) {
    const QString path = ProgramFolder() + "/zel.skn";
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return "<unreadable>";
    return SkinFile::Read(f.readAll(), path).section(name);
}

void write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

SkinElement* element(frmmain& w, const char* name) {
    for (SkinElement* e : w.findChildren<SkinElement*>())
        if (e->ElementName() == QLatin1String(name)) return e;
    return nullptr;
}

}  // namespace

class AboutTest : public QObject {
    Q_OBJECT
    test::WindowFixture fx_;
    UrlCatcher urls_;

private slots:
    void initTestCase() { QDesktopServices::setUrlHandler("file", &urls_, "open"); }
    void cleanupTestCase() { QDesktopServices::unsetUrlHandler("file"); }
    void init() {
        QVERIFY(fx_.enter());
        urls_.opened.clear();
    }

    // The shipped skin draws "about" and "help" in the status bar, apart, with
    // pictures and tool tips, above the status line.
    void elementsOnMainWindow() {
        auto w = fx_.start();
        QVERIFY(w);
        SkinElement* about = element(*w, "about");
        SkinElement* help = element(*w, "help");
        QVERIFY(about && help);
        for (SkinElement* e : {about, help}) {
            QVERIFY2(w->StatusBar->geometry().contains(e->geometry()), qPrintable(e->ElementName()));
            QVERIFY(e->isVisible());
            QVERIFY(!e->icon().isNull());
            QVERIFY(!e->toolTip().isEmpty());
            QCOMPARE(w->childAt(e->geometry().center()), e);
        }
        QVERIFY(!about->geometry().intersects(help->geometry()));
        // On a screen scaled 2x or 3x each picture is drawn from its own sharper
        // file, not blown up from the 16 px one.
        for (SkinElement* e : {about, help})
            for (int scale : {2, 3}) {
                const QString file = ProgramFolder() + "/zel_" + e->ElementName() + "@" + QString::number(scale) + "x.png";
                QImage sharp = QImage(file).convertToFormat(QImage::Format_ARGB32_Premultiplied);
                QVERIFY2(!sharp.isNull(), qPrintable(file));
                QImage drawn = e->icon().pixmap(e->iconSize(), qreal(scale)).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
                sharp.setDevicePixelRatio(1);
                drawn.setDevicePixelRatio(1);
                QCOMPARE(drawn, sharp);
            }
    }

    // Only the exact names act; any other name, upper or lower case apart, does nothing.
    void buttonClickExactNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("modals");
        QTest::addColumn<bool>("helpOpened");
        QTest::newRow("about") << "about" << QStringList{"frmabout"} << false;
        QTest::newRow("help") << "help" << QStringList{} << true;
        QTest::newRow("About") << "About" << QStringList{} << false;
        QTest::newRow("ABOUT") << "ABOUT" << QStringList{} << false;
        QTest::newRow("Help") << "Help" << QStringList{} << false;
        QTest::newRow("help with a blank") << "help " << QStringList{} << false;
        QTest::newRow("about, longer") << "aboutx" << QStringList{} << false;
        QTest::newRow("empty name") << "" << QStringList{} << false;
        QTest::newRow("another element") << "close" << QStringList{} << false;
    }
    void buttonClickExactNames() {
        QFETCH(QString, name);
        QFETCH(QStringList, modals);
        QFETCH(bool, helpOpened);
        auto w = fx_.start();
        QVERIFY(w);
        SkinElement clicked(name, w.get());
        emit w->Skin->ButtonClick(&clicked);
        QCOMPARE(fx_.modals, modals);
        QCOMPARE(urls_.opened.size(), helpOpened ? 1 : 0);
        if (helpOpened)
            QCOMPARE(urls_.opened.front(), QUrl::fromLocalFile(ProgramFolder() + "/framesift_help.html"));
        QVERIFY(fx_.boxes.isEmpty());
    }

    // The elements the skin draws are the ones that act.
    void clickingTheDrawnElements() {
        auto w = fx_.start();
        QVERIFY(w);
        element(*w, "help")->click();
        QCOMPARE(urls_.opened.size(), 1);
        element(*w, "about")->click();
        QCOMPARE(fx_.modals, QStringList{"frmabout"});
    }

    void helpPageMissingDoesNothing() {
        auto w = fx_.start();
        QVERIFY(w);
        QVERIFY(QFile::remove(ProgramFolder() + "/framesift_help.html"));
        element(*w, "help")->click();
        QVERIFY(urls_.opened.isEmpty());
        QVERIFY(fx_.boxes.isEmpty());
        QVERIFY(fx_.modals.isEmpty());
    }

    // Without a handler for web pages (no xdg-open), the click tells where the
    // page is rather than doing nothing. The offscreen platform has no handler.
    void helpWithoutHandlerNamesThePage() {
        auto w = fx_.start();
        QVERIFY(w);
        QDesktopServices::unsetUrlHandler("file");
        element(*w, "help")->click();
        QDesktopServices::setUrlHandler("file", &urls_, "open");
        QCOMPARE(fx_.boxes.size(), 1);
        QVERIFY2(fx_.boxes.front().prompt.endsWith(ProgramFolder() + "/framesift_help.html"),
                 qPrintable(fx_.boxes.front().prompt));
        QCOMPARE(fx_.boxes.front().icon, MsgIcon::Information);
    }

    // The help page describes the window as it is: the caption of every control
    // the main window shows, and the fixed words of every message it can give,
    // are on the page.
    void helpPageNamesEveryControlAndMessage() {
        QFile file(test::sourceFile("app/framesift_help.html"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QString page = QString::fromUtf8(file.readAll());
        page.remove(QRegularExpression("<style>.*</style>", QRegularExpression::DotMatchesEverythingOption));
        page.remove(QRegularExpression("<[^>]*>"));
        page.replace("&hellip;", "...").replace("&amp;", "&").replace("&lt;", "<").replace("&gt;", ">");
        page = page.simplified();

        auto w = fx_.start();
        QVERIFY(w);
        QStringList captions;
        // A check box too narrow for its caption (it bears its design name) shows none.
        for (QAbstractButton* b : w->findChildren<QAbstractButton*>())
            if (b->isVisible() && b->text() != b->objectName()) captions << b->text();
        for (QGroupBox* g : w->findChildren<QGroupBox*>())
            if (g->isVisible()) captions << g->title();
        for (QLabel* l : w->findChildren<QLabel*>())
            if (l->isVisible() && !l->text().isEmpty() && !l->text().at(0).isDigit()) captions << l->text();
        captions.removeAll(QString());
        QVERIFY(captions.size() > 10);
        QStringList missing;
        // The page names a label without its colon.
        for (const QString& c : captions)
            if (!page.contains(c.simplified().remove(QRegularExpression("\\s*:$")))) missing << "the control \"" + c + "\"";

        const QStringList messages = {
            kNoInput, kNoOutputFolder, kNoVideo, "please choose the time interval!",
            "Specified file is not a video file or format is not supported",
            "Input video file has not video and audio tracks", "The video could not be read.",
            "Do you want to overwrite the existing folder?",
            NoFramesMessage("...").mid(3),
            "are damaged and were skipped", "is damaged and was skipped",
            "The extraction stopped after", "Stop extracting? The pictures written so far stay.",
            "Saving frames stopped.", "The frame could not be saved.",
            "The video information could not be read.", "Can't load skin file", "The skin file is damaged:",
            "No program to show web pages could be started.", "Indexing 42 %",
        };
        for (const QString& m : messages)
            if (!page.contains(m.simplified())) missing << "the message \"" + m + "\"";
        QVERIFY2(missing.isEmpty(), qPrintable("the help page lacks " + missing.join(", ")));
    }

    void versionLine_data() {
        QTest::addColumn<int>("major");
        QTest::addColumn<int>("minor");
        QTest::addColumn<int>("revision");
        QTest::addColumn<QString>("line");
        QTest::newRow("2.5, revision 7") << 2 << 5 << 7 << "Version 2.5.0.7";
        QTest::newRow("1.0, revision 0") << 1 << 0 << 0 << "Version 1.0.0.0";
        QTest::newRow("several digits") << 10 << 12 << 345 << "Version 10.12.0.345";
    }
    void versionLine() {
        QFETCH(int, major);
        QFETCH(int, minor);
        QFETCH(int, revision);
        QFETCH(QString, line);
        QCOMPARE(frmabout::VersionLine(major, minor, revision), line);
    }

    // Only the contacts given when building get a line.
    void contactLines_data() {
        QTest::addColumn<QString>("web");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("lines");
        QTest::newRow("none") << "" << "" << "";
        QTest::newRow("web only") << "https://a.test" << "" << "Web: https://a.test";
        QTest::newRow("e-mail only") << "" << "me@a.test" << "E-mail: me@a.test";
        QTest::newRow("both") << "https://a.test" << "me@a.test" << "Web: https://a.test\nE-mail: me@a.test";
    }
    void contactLines() {
        QFETCH(QString, web);
        QFETCH(QString, email);
        QFETCH(QString, lines);
        QCOMPARE(frmabout::ContactLines(web, email), lines);
    }

    // The window as the user sees it, skinned; "OK" closes it and the main window
    // is as it was.
    void aboutWindow() {
        auto w = fx_.start();
        QVERIFY(w);
        bool seen = false;
        fx_.whileModal = [&](QDialog& d) {
            auto* about = qobject_cast<frmabout*>(&d);
            QVERIFY(about);
            QVERIFY(about->isVisible());
            QCOMPARE(about->parentWidget(), w.get());
            QCOMPARE(about->windowTitle(), QString("About"));
            QCOMPARE(about->lblTitle->text(), QString("Framesift"));
            // The project's version numbers: major.minor, a literal 0, then the revision.
            const QStringList v = QString(FRAMESIFT_PROJECT_VERSION).split('.');
            QCOMPARE(about->lblVersion->text(), QString("Version %1.%2.0.%3").arg(v[0], v[1], v[2]));
            QVERIFY(about->lblDisclaimer->text().contains("GNU General Public License, version 3 or"));
            // The contacts the build was configured with; with none (the default),
            // no contact line at all rather than a stand-in address.
            QCOMPARE(about->Label1->text(), frmabout::ContactLines(FRAMESIFT_WEB_SITE, FRAMESIFT_EMAIL));
            QCOMPARE(about->Label1->isVisible(), !QString(FRAMESIFT_WEB_SITE FRAMESIFT_EMAIL).isEmpty());
            QVERIFY(!about->Label1->text().contains("example."));
            QCOMPARE(about->width(), 458);  // 6870 twips
            QCOMPARE(about->styleSheet(), skinSection("about"));
            for (SkinLabel* l : {about->lblTitle, about->lblVersion, about->lblDisclaimer, about->Label1})
                QCOMPARE(l->styleSheet(), skinSection("Label"));
            // "Button" came first, from SkinForm; "DefaultButt" came last and stays.
            QVERIFY(skinSection("Button") != skinSection("DefaultButt"));
            QCOMPARE(about->cmdOK->styleSheet(), skinSection("DefaultButt"));
            about->cmdOK->click();
            QVERIFY(!about->isVisible());
            seen = true;
        };
        const QString before = w->StatusBar->SimpleText();
        element(*w, "about")->click();
        QVERIFY(seen);
        QVERIFY(w->isVisible());
        QVERIFY(w->cmdFile->isEnabled());
        QCOMPARE(w->StatusBar->SimpleText(), before);
    }

    // Each opening makes a new window that reads the skin file again: a skin changed
    // in between shows at the next opening.
    void aboutOpenedTwice() {
        auto w = fx_.start();
        QVERIFY(w);
        QList<QPointer<QDialog>> windows;
        QStringList looks;
        fx_.whileModal = [&](QDialog& d) {
            windows << &d;
            looks << d.styleSheet();
        };
        element(*w, "about")->click();
        const QString skinFile = ProgramFolder() + "/zel.skn";
        QFile f(skinFile);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QByteArray skin = f.readAll();
        f.close();
        skin.replace("#frmabout { background-color: #e6ebf0; }", "#frmabout { background-color: #123456; }");
        write(skinFile, skin);
        element(*w, "about")->click();
        QCOMPARE(fx_.modals, QStringList({"frmabout", "frmabout"}));
        QCOMPARE(looks.size(), 2);
        QVERIFY(!looks[0].contains("#123456"));
        QVERIFY(looks[1].contains("#123456"));
        QVERIFY(windows[0].isNull() && windows[1].isNull());  // each one gone when closed
    }

    void aboutWithoutSkinFile() {
        auto w = fx_.start();
        QVERIFY(w);
        QVERIFY(QFile::remove(ProgramFolder() + "/zel.skn"));
        element(*w, "about")->click();
        QCOMPARE(fx_.boxes.size(), 1);
        QCOMPARE(fx_.boxes[0].prompt, QString("Can't load skin file"));
        QCOMPARE(fx_.boxes[0].title, QString("Framesift"));
        QCOMPARE(fx_.boxes[0].buttons, MsgButtons::Ok);
        QVERIFY(fx_.modals.isEmpty());  // not shown
        QVERIFY(fx_.endings.isEmpty());  // the program goes on
    }

    // A skin file that became malformed since start-up: the About window says which
    // file and line, and the program ends.
    void aboutWithMalformedSkin() {
        auto w = fx_.start();
        QVERIFY(w);
        const QString skinFile = ProgramFolder() + "/zel.skn";
        write(skinFile, "[about]\n#frmabout { background: red;\n[Label]\n");
        element(*w, "about")->click();
        QCOMPARE(fx_.boxes.size(), 1);
        QCOMPARE(fx_.boxes[0].icon, MsgIcon::Critical);
        QVERIFY2(fx_.boxes[0].prompt.contains(skinFile + ", line 2:"), qPrintable(fx_.boxes[0].prompt));
        QVERIFY(fx_.modals.isEmpty());
        QCOMPARE(fx_.endings, QList<int>{1});
    }

    // At start-up a malformed skin ends the start: the error names file and line
    // (the program shows it and ends).
    void malformedSkinAtStart() {
        const QString skinFile = ProgramFolder() + "/zel.skn";
        write(skinFile, "[Main Form]\n#frmmain {}\n@element about 1 2 three 4 -\n");
        frmmain w;
        try {
            w.Form_Load();
            QFAIL("started with a malformed skin");
        } catch (const SkinError& e) {
            QCOMPARE(e.file(), skinFile);
            QCOMPARE(e.line(), 3);
        }
    }

    // Sections or elements missing from the file: those windows and controls keep the
    // plain look, and nothing is drawn that the file does not name.
    void incompleteSkin_data() {
        QTest::addColumn<QByteArray>("skin");
        QTest::newRow("empty file") << QByteArray();
        QTest::newRow("notes only") << QByteArray("a skin with no sections\n");
        QTest::newRow("window section only") << QByteArray("[Main Form]\n#frmmain { background: #eee; }\n");
        QTest::newRow("controls only") << QByteArray("[Button]\nQPushButton { color: red; }\n");
    }
    void incompleteSkin() {
        QFETCH(QByteArray, skin);
        write(ProgramFolder() + "/zel.skn", skin);
        auto w = fx_.start();
        QVERIFY(w);
        const SkinFile file = SkinFile::Parse(QString::fromUtf8(skin));
        QCOMPARE(w->styleSheet(), file.section("Main Form"));
        QCOMPARE(w->cmdFile->styleSheet(), file.section("Button"));
        QCOMPARE(w->Frame3->styleSheet(), QString());
        QVERIFY(w->findChildren<SkinElement*>().isEmpty());
        bool seen = false;
        fx_.whileModal = [&](QDialog& d) {
            auto* about = qobject_cast<frmabout*>(&d);
            QCOMPARE(about->styleSheet(), QString());
            QCOMPARE(about->cmdOK->styleSheet(), file.section("Button"));
            QCOMPARE(about->lblVersion->styleSheet(), QString());
            seen = true;
        };
        SkinElement clicked("about", w.get());
        emit w->Skin->ButtonClick(&clicked);
        QVERIFY(seen);
    }
};

QTEST_MAIN(AboutTest)
#include "about_test.moc"
