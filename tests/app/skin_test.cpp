// The skin file: its sections as the parser reads them, and the skin we ship.

#include "skin/skin.h"
#include "window_fixture.h"

#include <QFile>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace framesift;

class SkinTest : public QObject {
    Q_OBJECT
private slots:
    void parse_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("section");

        QTest::newRow("notes before the first section")
            << "notes [not a section] here\nmore notes\n[Button]\nQPushButton { color: red; }\n"
            << QStringList{"Button"} << "Button" << "QPushButton { color: red; }";
        QTest::newRow("several lines up to the next section")
            << "[A]\nx { a: 1; }\n\n  y { b: 2; }\n[B]\nz {}\n" << QStringList{"A", "B"} << "A"
            << "x { a: 1; }\n\n  y { b: 2; }";
        QTest::newRow("names with blanks, exact")
            << "[Main Form]\n#frmmain { c: 1; }\n" << QStringList{"Main Form"} << "main form" << "";
        QTest::newRow("id selectors are not comments")
            << "[Main Form]\n#frmmain { c: 1; }\n" << QStringList{"Main Form"} << "Main Form" << "#frmmain { c: 1; }";
        QTest::newRow("windows line ends")
            << "[A]\r\nx {}\r\n[B]\r\ny {}\r\n" << QStringList{"A", "B"} << "B" << "y {}";
        QTest::newRow("first of two same names counts")
            << "[A]\nfirst {}\n[A]\nsecond {}\n" << QStringList{"A"} << "A" << "first {}";
        QTest::newRow("indented header, empty section")
            << "  [Empty]  \n[Full]\nq {}\n" << QStringList{"Empty", "Full"} << "Empty" << "";
        QTest::newRow("attribute selector is style, not a header")
            << "[A]\nQPushButton[flat=\"true\"] { b: 0; }\n" << QStringList{"A"} << "A"
            << "QPushButton[flat=\"true\"] { b: 0; }";
    }
    void parse() {
        QFETCH(QString, text);
        QFETCH(QStringList, names);
        QFETCH(QString, name);
        QFETCH(QString, section);
        const SkinFile skin = SkinFile::Parse(text);
        QCOMPARE(skin.names(), names);
        QCOMPARE(skin.section(name), section);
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
        skin.ApplySkin(&button, "Unknown");  // no such section: unchanged
        QCOMPARE(button.styleSheet(), QString("QPushButton { color: red; }"));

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
            QVERIFY(QFile::resize(bad, 64 << 20));  // sparse: quick to make
        } else {
            QVERIFY(QFile::link("/dev/zero", bad));
        }
        Skin skin;
        QVERIFY(skin.LoadSkin(good));
        QVERIFY(!skin.LoadSkin(bad));
        QVERIFY(skin.file().names().isEmpty());
    }

    // The skin we ship has every section the windows ask for, and Qt reads each one.
    void shippedSkin() {
        Skin skin;
        QVERIFY(skin.LoadSkin(test::sourceFile("skin/zel.skn")));
        QTest::failOnWarning(QRegularExpression("parse|style ?sheet", QRegularExpression::CaseInsensitiveOption));
        for (const char* name : {"Main Form", "videoinfo", "about", "Button", "DefaultButt", "Label",
                                 "Frame", "CheckBox", "Statusbar"}) {
            QVERIFY2(skin.file().contains(name), name);
            QVERIFY2(!skin.file().section(name).isEmpty(), name);
            QPushButton w;
            skin.ApplySkin(&w, name);
            w.ensurePolished();
        }
    }
};

QTEST_MAIN(SkinTest)
#include "skin_test.moc"
