// The skin file: its sections and elements as the parser reads them, the files it
// refuses (and where it says they go wrong), the elements it draws, and the skin
// we ship.

#include "skin/window/skin.h"
#include "skin/window/skin_element.h"
#include "window_fixture.h"

#include <QFile>
#include <QImage>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {
// QVERIFY and QCOMPARE only return from this helper when they fail, so the failure is recorded for
// the running test but the caller goes on with whatever reached the file.
void write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}
}  // namespace

using namespace framesift;

// Covers two layers: SkinFile, which parses skin text or raw bytes, and Skin, which loads a file
// from disk and applies one of its sections to a widget.
class SkinTest : public QObject {
    Q_OBJECT
private slots:
    // Each row gives the text parsed, the section names expected in file order, one name to look
    // up, and the style text expected for it; a lookup that misses gives an empty string.
    void parse_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("section");

        // Text before the first header is ignored even when it holds brackets, because a header
        // only counts when the bracketed name is the whole line.
        QTest::newRow("notes before the first section")
            << "notes [not a section] here\nmore notes\n[Button]\nQPushButton { color: red; }\n"
            << QStringList{"Button"} << "Button" << "QPushButton { color: red; }";
        // A section runs up to the next header; its text loses the final line end but keeps inner
        // blank lines and the indentation of later lines.
        QTest::newRow("several lines up to the next section")
            << "[A]\nx { a: 1; }\n\n  y { b: 2; }\n[B]\nz {}\n" << QStringList{"A", "B"} << "A"
            << "x { a: 1; }\n\n  y { b: 2; }";
        // Lookup is exact and case-sensitive: "main form" misses "Main Form" and gives the empty
        // string.
        QTest::newRow("names with blanks, exact")
            << "[Main Form]\n#frmmain { c: 1; }\n" << QStringList{"Main Form"} << "main form" << "";
        QTest::newRow("id selectors are not comments")
            << "[Main Form]\n#frmmain { c: 1; }\n" << QStringList{"Main Form"} << "Main Form" << "#frmmain { c: 1; }";
        // Section text comes back with no carriage returns, so "y {}" compares equal.
        QTest::newRow("windows line ends")
            << "[A]\r\nx {}\r\n[B]\r\ny {}\r\n" << QStringList{"A", "B"} << "B" << "y {}";
        // A repeated name is listed once and the first body is the one returned.
        QTest::newRow("first of two same names counts")
            << "[A]\nfirst {}\n[A]\nsecond {}\n" << QStringList{"A"} << "A" << "first {}";
        // Blanks around a header are allowed; a header followed at once by another is listed, with
        // empty text.
        QTest::newRow("indented header, empty section")
            << "  [Empty]  \n[Full]\nq {}\n" << QStringList{"Empty", "Full"} << "Empty" << "";
        // A bracket after other text on the line belongs to a style selector, so it does not start
        // a section.
        QTest::newRow("attribute selector is style, not a header")
            << "[A]\nQPushButton[flat=\"true\"] { b: 0; }\n" << QStringList{"A"} << "A"
            << "QPushButton[flat=\"true\"] { b: 0; }";
        // Brace counting skips comments and quoted text, and the comments stay in the section
        // text.
        QTest::newRow("braces in comments and quotes do not count")
            << "[A]\n/* { */ x { font-family: \"a}b\"; }\n/* } */\n" << QStringList{"A"} << "A"
            << "/* { */ x { font-family: \"a}b\"; }\n/* } */";
        QTest::newRow("a rule over several lines")
            << "[A]\nx {\n  a: 1;\n}\n[B]\n" << QStringList{"A", "B"} << "A" << "x {\n  a: 1;\n}";
        QTest::newRow("an @ line inside a comment is comment")
            << "[A]\n/*\n@note\n*/\n" << QStringList{"A"} << "A" << "/*\n@note\n*/";
        // @element lines are removed from the style text, so the two rules around it are joined by
        // one line end.
        QTest::newRow("element lines are not style")
            << "[A]\nx {}\n@element help 1 2 3 4 -\ny {}\n" << QStringList{"A"} << "A" << "x {}\ny {}";
        // Notes before the first header are not checked for braces, comments, quotes or @ lines.
        QTest::newRow("notes may hold anything")
            << "notes { [ @element /* \"\n[A]\nx {}\n" << QStringList{"A"} << "A" << "x {}";
    }
    void parse() {
        QFETCH(QString, text);
        QFETCH(QStringList, names);
        QFETCH(QString, name);
        QFETCH(QString, section);
        // Parse is given no file name here, so it only needs the text.
        const SkinFile skin = SkinFile::Parse(text);
        QCOMPARE(skin.names(), names);
        QCOMPARE(skin.section(name), section);
    }

    // A malformed file is refused, naming the file and the line where it goes wrong.
    void malformed_data() {
        // Each row gives the bytes, the 1-based line the error must name, and a word its reason
        // must contain.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("line");
        QTest::addColumn<QString>("reason");

        QTest::newRow("bytes that are not UTF-8") << QByteArray("[A]\nx {}\ny { c: \"\xff\xfe\"; }\n") << 3
                                                  << "not UTF-8";
        QTest::newRow("UTF-8 sequence cut off at a line end") << QByteArray("[A]\nx {} /* \xc3\n*/\n") << 2
                                                              << "not UTF-8";
        // The explicit length of 15 keeps the NUL in the array; building from the literal alone
        // would stop at that byte.
        QTest::newRow("NUL byte") << QByteArray("[A]\nx {}\ny {}\0\n", 15) << 3 << "NUL";
        QTest::newRow("section without a name") << QByteArray("[A]\nx {}\n[  ]\n") << 3 << "without a name";
        QTest::newRow("brace left open before the next section")
            << QByteArray("[Button]\nQPushButton {\n  color: red;\n[Label]\nQLabel {}\n") << 2 << "never closed";
        QTest::newRow("brace left open at the end") << QByteArray("[A]\nx {}\ny { a: 1;\n") << 3 << "never closed";
        QTest::newRow("closing brace with nothing open") << QByteArray("[A]\nx { }\n}\n") << 3 << "without";
        QTest::newRow("comment left open") << QByteArray("[A]\n/* a note\nx {}\n[B]\n") << 2 << "comment";
        QTest::newRow("quoted text not closed") << QByteArray("[A]\nx { font-family: \"Liberation; }\n") << 2
                                                << "quoted";
        QTest::newRow("unknown @ line") << QByteArray("[A]\nx {}\n@picture x.png\n") << 3 << "unknown";
        // The keyword must match whole, so "@elements" counts as an unknown @ line.
        QTest::newRow("@element run together") << QByteArray("[A]\n@elements a 1 2 3 4 -\n") << 2 << "unknown";
        // Fields are name, left, top, width, height and picture; the picture field must be
        // present, and "-" stands for no picture.
        QTest::newRow("element without its picture") << QByteArray("[Main Form]\n@element about 1 2 3 4\n") << 2
                                                     << "needs";
        QTest::newRow("element width not a number") << QByteArray("[A]\n@element about 1 2 3x 4 -\n") << 2
                                                    << "width";
        QTest::newRow("element left negative") << QByteArray("[A]\n@element about -1 2 3 4 -\n") << 2 << "left";
        // A height of zero is refused as "no size".
        QTest::newRow("element without size") << QByteArray("[A]\n@element about 1 2 3 0 -\n") << 2 << "no size";
        QTest::newRow("element name twice in a section")
            << QByteArray("[A]\n@element about 1 2 3 4 -\n@element about 5 6 7 8 -\n") << 3 << "second element";
        // The reason names the line on which the enclosing rule opened.
        QTest::newRow("element inside a rule") << QByteArray("[A]\nx {\n@element a 1 2 3 4 -\n}\n") << 3
                                               << "inside the style rule opened on line 2";
        QTest::newRow("fault in a repeated section") << QByteArray("[A]\nx {}\n[A]\ny {\n") << 4 << "never closed";
    }
    void malformed() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, line);
        QFETCH(QString, reason);
        const QString file = "/skins/zel.skn";
        try {
            SkinFile::Read(bytes, file);
            QFAIL("read without an error");
        } catch (const SkinError& e) {
            QCOMPARE(e.file(), file);
            QCOMPARE(e.line(), line);
            QVERIFY2(e.reason().contains(reason), qPrintable(e.reason()));
            // what() must be exactly "file, line N: reason", built from the three accessors.
            QCOMPARE(QString::fromStdString(e.what()), QString("%1, line %2: %3").arg(file).arg(line).arg(e.reason()));
        }
    }

    // Whatever the bytes, reading ends in a skin or a SkinError: never a crash, never
    // another error. Random bytes, and random strings of the format's own tokens,
    // which reach the parser's states far more often.
    void anyBytesReadOrRefused() {
        // A fixed seed of 13 makes every run produce the same 4000 inputs.
        QRandomGenerator rng(13);
        const QList<QByteArray> tokens = {"[", "]", "[A]", "{", "}", "/*", "*/", "\"", "'", "\n", "\r\n", " ",
                                          "@element", "@", "a", "7", "-", "|", "url(", ")", "\xc3", "\xa9", "\0"};
        int refused = 0;
        for (int round = 0; round < 4000; ++round) {
            QByteArray bytes;
            // bounded(1, 60) excludes its upper end, so each input has 1 to 59 pieces.
            const int n = int(rng.bounded(1, 60));
            for (int i = 0; i < n; ++i) {
                // Odd rounds add raw bytes; even rounds add whole tokens from the list.
                if (round % 2) bytes += char(rng.bounded(256));
                else bytes += tokens[rng.bounded(int(tokens.size()))];
            }
            try {
                const SkinFile skin = SkinFile::Read(bytes, "/skins/zel.skn");
                // Calling elements() on every section exercises element parsing too, not just the
                // section split.
                for (const QString& name : skin.names()) (void)skin.elements(name);
            } catch (const SkinError& e) {
                ++refused;
                // The reported line must exist in the input: at most the number of line ends plus
                // one.
                QVERIFY(e.line() >= 1 && e.line() <= bytes.count('\n') + 1);
            }
        }
        // At least one refusal shows the error path was reached, not just the success path.
        QVERIFY(refused > 0);
    }

    void elements() {
        // Picture paths are resolved against the skin file's folder, so "pic/about.png" becomes
        // "/skins/pic/about.png" and an absolute path is kept; the caption and tooltip are split
        // at '|' and trimmed.
        const SkinFile skin = SkinFile::Parse(
            "[Main Form]\nQWidget {}\n@element about 316 565 64 18 pic/about.png About  |  About it \n"
            "@element help 1 2 3 4 /abs/help.png\n@element bare 0 0 9 9 - | tip only\n[Other]\n",
            "/skins/zel.skn");
        QCOMPARE(skin.section("Main Form"), QString("QWidget {}"));
        const QList<SkinElementLine> e = skin.elements("Main Form");
        QCOMPARE(e.size(), 3);
        QCOMPARE(e[0].name, QString("about"));
        QCOMPARE(e[0].place, QRect(316, 565, 64, 18));
        QCOMPARE(e[0].picture, QString("/skins/pic/about.png"));
        QCOMPARE(e[0].caption, QString("About"));
        QCOMPARE(e[0].toolTip, QString("About it"));
        QCOMPARE(e[1].picture, QString("/abs/help.png"));
        QCOMPARE(e[1].caption, QString());
        QCOMPARE(e[2].picture, QString());
        // With nothing before the '|', the caption is empty and only the tooltip is set.
        QCOMPARE(e[2].caption, QString());
        QCOMPARE(e[2].toolTip, QString("tip only"));
        QVERIFY(skin.elements("Other").isEmpty());
    }

    // Pictures named by a style sheet are found beside the skin file, like elements'.
    void stylePicturesBesideTheSkin() {
        // A relative url() is rewritten as a quoted path beside the skin file, with single quotes
        // turned into double ones; resource paths and absolute paths are left as written, spacing
        // included.
        const SkinFile skin = SkinFile::Parse(
            "[A]\nx { image: url(down.png); }\ny { image: url( \":/res/a.png\" ); }\nz { image: url(/abs/b.png); }\n"
            "w { image: url('sub dir/c.png'); }\n",
            "/skins/zel.skn");
        QCOMPARE(skin.section("A"), QString("x { image: url(\"/skins/down.png\"); }\n"
                                            "y { image: url( \":/res/a.png\" ); }\n"
                                            "z { image: url(/abs/b.png); }\n"
                                            "w { image: url(\"/skins/sub dir/c.png\"); }"));
    }

    // The elements of a section are drawn on the window it is applied to, report
    // their clicks, and replace those of an earlier application.
    void appliedElements() {
        QTemporaryDir tmp;
        const QString path = tmp.filePath("zel.skn");
        QImage picture(16, 16, QImage::Format_ARGB32);
        picture.fill(Qt::red);
        QVERIFY(picture.save(tmp.filePath("p.png")));
        // The second element names a picture that does not exist, to check the text-only fallback.
        write(path, "[Win]\nQWidget {}\n@element one 10 20 60 18 p.png One | First\n"
                    "@element two 80 20 40 18 missing.png Two\n[Bare]\nQWidget {}\n");
        Skin skin;
        QVERIFY(skin.LoadSkin(path));
        QWidget window;
        window.resize(200, 100);
        QSignalSpy clicks(&skin, &Skin::ButtonClick);
        // Applying the same section twice must still leave exactly two elements, so the second
        // application replaces the first one's elements.
        for (int round = 0; round < 2; ++round) {
            skin.ApplySkin(&window, "Win");
            const QList<SkinElement*> e = window.findChildren<SkinElement*>();
            QCOMPARE(e.size(), 2);
            QCOMPARE(e[0]->ElementName(), QString("one"));
            QCOMPARE(e[0]->geometry(), QRect(10, 20, 60, 18));
            QCOMPARE(e[0]->text(), QString("One"));
            QCOMPARE(e[0]->toolTip(), QString("First"));
            QVERIFY(!e[0]->icon().isNull());
            QCOMPARE(e[1]->toolButtonStyle(), Qt::ToolButtonTextOnly);  // its picture is missing
            QVERIFY(e[1]->icon().isNull());
            e[1]->click();
            QCOMPARE(clicks.size(), round + 1);
            // The ButtonClick signal carries the element that was clicked.
            QCOMPARE(clicks.last().at(0).value<SkinElement*>(), e[1]);
        }
        // Applying a section that has no @element lines removes the elements an earlier
        // application made.
        skin.ApplySkin(&window, "Bare");
        QVERIFY(window.findChildren<SkinElement*>().isEmpty());
    }

    // A malformed file is not applied: LoadSkin throws and the skin is left empty.
    void malformedFileLoadsNothing() {
        QTemporaryDir tmp;
        const QString path = tmp.filePath("zel.skn");
        write(path, "[Button]\nQPushButton { color: red;\n");
        Skin skin;
        QVERIFY_THROWS_EXCEPTION(SkinError, skin.LoadSkin(path));
        // The refused file leaves no sections behind.
        QVERIFY(skin.file().names().isEmpty());
    }

    void missingFileLeavesWidgetsAlone() {
        QTemporaryDir tmp;
        const QString path = tmp.filePath("zel.skn");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[Button]\nQPushButton { color: red; }\n");
        f.close();

        Skin skin;
        QPushButton button;
        QVERIFY(skin.LoadSkin(path));
        skin.ApplySkin(&button, "Button");
        QCOMPARE(button.styleSheet(), QString("QPushButton { color: red; }"));
        // An unknown section leaves the style sheet already on the widget as it is.
        skin.ApplySkin(&button, "Unknown");  // no such section: unchanged
        QCOMPARE(button.styleSheet(), QString("QPushButton { color: red; }"));

        // A missing file makes LoadSkin return false and drops the sections loaded before, so
        // later applications set no style.
        QVERIFY(!skin.LoadSkin(tmp.filePath("missing.skn")));
        QVERIFY(skin.file().names().isEmpty());
        QPushButton other;
        skin.ApplySkin(&other, "Button");
        QCOMPARE(other.styleSheet(), QString());
    }

    // A skin far too large to be one, or a link to an endless device, is not read:
    // as with a missing file, the windows keep the plain look.
    void oversizedSkinIsNotRead_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("skin file of 64 MB") << "huge";
        QTest::newRow("skin file a link to an endless device") << "endless";
    }
    void oversizedSkinIsNotRead() {
        QFETCH(QString, how);
        QTemporaryDir tmp;
        const QString good = tmp.filePath("good.skn"), bad = tmp.filePath("zel.skn");
        {
            QFile f(good);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("[Button]\nQPushButton { color: red; }\n");
        }
        if (how == "huge") {
            QVERIFY(QFile::copy(good, bad));
            // 64 << 20 is 67,108,864 bytes; resize pads the file with zero bytes past the original
            // text.
            QVERIFY(QFile::resize(bad, 64 << 20));  // sparse: quick to make
        } else {
            // Reading /dev/zero never reaches an end, so only a size limit can stop the read.
            QVERIFY(QFile::link("/dev/zero", bad));
        }
        Skin skin;
        // A good skin is loaded first to show that a refused read also clears it.
        QVERIFY(skin.LoadSkin(good));
        QVERIFY(!skin.LoadSkin(bad));
        QVERIFY(skin.file().names().isEmpty());
    }

    // The skin we ship has every section the windows ask for, and Qt reads each one.
    void shippedSkin() {
        Skin skin;
        QVERIFY(skin.LoadSkin(test::sourceFile("skin/zel.skn")));
        // Any later Qt warning mentioning a parse or style sheet fails the test, so a section Qt
        // cannot read is caught.
        QTest::failOnWarning(QRegularExpression("parse|style ?sheet", QRegularExpression::CaseInsensitiveOption));
        for (const char* name : {"Main Form", "videoinfo", "about", "Button", "DefaultButt", "Label",
                                 "Frame", "CheckBox", "Statusbar"}) {
            QVERIFY2(skin.file().contains(name), name);
            QVERIFY2(!skin.file().section(name).isEmpty(), name);
            QPushButton w;
            skin.ApplySkin(&w, name);
            // Polishing makes Qt parse the sheet now, while the warning check is active; each
            // section is applied to a push button whatever widget it is meant for.
            w.ensurePolished();
        }
        // The main window's elements, with the pictures the program folder holds.
        QStringList elements;
        for (const SkinElementLine& e : skin.file().elements("Main Form")) {
            elements << e.name;
            // Each element's resolved picture must load as an image.
            QVERIFY2(!QImage(e.picture).isNull(), qPrintable(e.picture));
        }
        QCOMPARE(elements, QStringList({"about", "help"}));
    }
};

// With widgets in use, QTEST_MAIN creates the QApplication the widget tests need.
QTEST_MAIN(SkinTest)
#include "skin_test.moc"
