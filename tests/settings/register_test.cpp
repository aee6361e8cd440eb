// The settings store: what is written is read back exactly, under names matched
// without regard to case, and a store that cannot be written or read never costs
// the user the settings already kept.

#include "settings/window/export_settings.h"
#include "settings/window/register.h"
#include "tests/common/scratch_mount.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace framesift;

namespace {
// The key path most rows write under; the rows below spell it in other cases and with or without
// its leading and trailing separators, and show which spellings reach this same key.
const QString kPath = QStringLiteral("\\Software\\Quorvane\\framesift");

// Gives the file's whole content, or an empty array when it cannot be opened, so a comparison of
// before and after also holds for a store file that was never made.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
// Replaces the file's content; a failed QVERIFY here returns only from this helper, so the calling
// test goes on after recording the failure.
void writeAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}
}  // namespace

// Each private slot is a test; init runs before each test and before each data row, so every test
// and row starts on its own empty store.
class RegisterTest : public QObject {
    Q_OBJECT
    QTemporaryDir tmp_;
    // The running test's store folder; init does not create it, so tests that put files into it
    // first call mkpath.
    QString store_;
    // Counts init calls to name the store folders: the first test or row gets "1", the next "2",
    // and so on.
    int run_ = 0;

private slots:
    void init() {
        // A fresh store folder for every test and every row.
        store_ = tmp_.filePath(QString::number(++run_));
        // Static, so it points every CRegister made afterwards at this folder, including the
        // temporaries the rows build inline.
        CRegister::SetStoreFolder(store_);
    }

    // Each row writes one value, then reads one back; saved is what the write must return, and
    // expected is what the read must give, "default" being the fallback passed to it.
    void writeThenRead_data() {
        QTest::addColumn<QString>("writeKey");
        QTest::addColumn<QString>("writeName");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("saved");
        QTest::addColumn<QString>("readKey");
        QTest::addColumn<QString>("readName");
        QTest::addColumn<QString>("expected");

        const QString p = kPath;
        QTest::newRow("value names differ in case") << p << "format folder" << "PNG" << true << p << "format Folder" << "PNG";
        QTest::newRow("key names differ in case") << p << "v" << "x" << true << "\\SOFTWARE\\quorvane\\FrameSift" << "V" << "x";
        QTest::newRow("trailing blanks kept") << p << "time folder" << "20 frames             " << true << p << "time Folder" << "20 frames             ";
        QTest::newRow("awkward text kept") << p << "v" << "  a, b;c=\"d\" %20 \\x\t@Variant(0) [s] #c\nÄ 視頻 " << true << p << "v" << "  a, b;c=\"d\" %20 \\x\t@Variant(0) [s] #c\nÄ 視頻 ";
        QTest::newRow("awkward names kept") << p << "a/b\\c [d] = é" << "x" << true << p << "A/B\\C [D] = É" << "x";
        // An empty text is saved, yet the read falls back as if nothing were stored.
        QTest::newRow("empty value reads as absent") << p << "v" << "" << true << p << "v" << "default";
        QTest::newRow("leading separator dropped") << p << "v" << "x" << true << "Software\\Quorvane\\framesift" << "v" << "x";
        QTest::newRow("trailing separator dropped") << "Software\\Quorvane\\framesift\\" << "v" << "x" << true << p << "v" << "x";
        QTest::newRow("both separators dropped") << "\\Software\\Quorvane\\framesift\\" << "v" << "x" << true << p << "v" << "x";
        // Writing under the parent key makes no framesift key, so reading from it falls back.
        QTest::newRow("inner separators stay") << "\\Software\\Quorvane" << "v" << "x" << true << p << "v" << "default";
        // With two leading separators only one is dropped, the write is refused, and "\\Software"
        // holds nothing.
        QTest::newRow("only one separator dropped") << "\\\\Software" << "v" << "x" << false << "\\Software" << "v" << "default";
        QTest::newRow("star is the unnamed value") << p << "*" << "x" << true << p << "*" << "x";
        QTest::newRow("unnamed value is not a value named star") << p << "*" << "x" << true << p << "star" << "default";
        // A lone separator trims to the root, the same key the empty path names.
        QTest::newRow("bare separator is the root") << "\\" << "v" << "x" << true << "" << "v" << "x";
        QTest::newRow("other value") << p << "v" << "x" << true << p << "w" << "default";
        QTest::newRow("other key") << p << "v" << "x" << true << "\\Software\\Other" << "v" << "default";
    }
    // Every call uses a fresh CRegister, so what a read returns must come from the store folder,
    // not from anything the writing object kept.
    void writeThenRead() {
        QFETCH(QString, writeKey);
        QFETCH(QString, writeName);
        QFETCH(QString, value);
        QFETCH(bool, saved);
        QFETCH(QString, readKey);
        QFETCH(QString, readName);
        QFETCH(QString, expected);
        QCOMPARE(CRegister().REGSaveSetting(HKEY_LOCAL_MACHINE, writeKey, writeName, value), saved);
        QCOMPARE(CRegister().REGGetSetting(HKEY_LOCAL_MACHINE, readKey, readName, "default"), expected);
    }

    // The two roots are separate stores, and a root that is neither of them refuses the write and
    // reads as the fallback.
    void rootsAreSeparate() {
        QVERIFY(CRegister().REGSaveSetting(HKEY_CURRENT_USER, kPath, "v", "user"));
        QCOMPARE(CRegister().REGGetSetting(HKEY_LOCAL_MACHINE, kPath, "v", "none"), QString("none"));
        QVERIFY(!CRegister().REGSaveSetting(0x1234, kPath, "v", "x"));
        QCOMPARE(CRegister().REGGetSetting(0x1234, kPath, "v", "none"), QString("none"));
    }

    // Names that differ only in case are one value: the second write replaces the first rather
    // than adding another.
    void otherSpellingIsReplaced() {
        CRegister reg;
        QVERIFY(reg.REGSaveSetting(HKEY_LOCAL_MACHINE, kPath, "format Folder", "GIF"));
        QVERIFY(reg.REGSaveSetting(HKEY_LOCAL_MACHINE, kPath, "format folder", "PNG"));
        QCOMPARE(reg.REGGetSetting(HKEY_LOCAL_MACHINE, kPath, "FORMAT FOLDER", ""), QString("PNG"));
        // One value, not two: after one deletion nothing of it is left.
        QVERIFY(reg.REGDeleteSetting(HKEY_LOCAL_MACHINE, kPath, "Format Folder"));
        QCOMPARE(reg.REGGetSetting(HKEY_LOCAL_MACHINE, kPath, "format Folder", "gone"), QString("gone"));
    }

    // Deleting returns whether there was something to delete; "*" names the unnamed value, and
    // deleting it leaves the named values in place.
    void deleteSetting() {
        CRegister reg;
        QVERIFY(reg.REGSaveSetting(HKEY_LOCAL_MACHINE, kPath, "a", "1"));
        QVERIFY(reg.REGSaveSetting(HKEY_LOCAL_MACHINE, kPath, "b", "2"));
        QVERIFY(reg.REGSaveSetting(HKEY_LOCAL_MACHINE, kPath, "*", "3"));
        QVERIFY(reg.REGDeleteSetting(HKEY_LOCAL_MACHINE, kPath, "A"));
        QVERIFY(!reg.REGDeleteSetting(HKEY_LOCAL_MACHINE, kPath, "a"));  // already gone
        QVERIFY(reg.REGDeleteSetting(HKEY_LOCAL_MACHINE, kPath, "*"));
        QCOMPARE(reg.REGGetSetting(HKEY_LOCAL_MACHINE, kPath, "*", "-"), QString("-"));
        QCOMPARE(reg.REGGetSetting(HKEY_LOCAL_MACHINE, kPath, "b", "-"), QString("2"));
        QVERIFY(!reg.REGDeleteSetting(HKEY_LOCAL_MACHINE, "\\Software\\Nothing", "b"));

        // A key is named by its path as given, and only a key without sub-keys goes.
        QVERIFY(!reg.REGDeleteSetting(HKEY_LOCAL_MACHINE, kPath, ""));
        // An empty name deletes the key itself; this key still has a sub-key, so it is kept.
        QVERIFY(!reg.REGDeleteSetting(HKEY_LOCAL_MACHINE, "Software\\Quorvane", ""));
        // The framesift key, spelled in other cases and without a leading separator, has no
        // sub-keys and goes with its values.
        QVERIFY(reg.REGDeleteSetting(HKEY_LOCAL_MACHINE, "software\\QUORVANE\\framesift", ""));
        QCOMPARE(reg.REGGetSetting(HKEY_LOCAL_MACHINE, kPath, "b", "-"), QString("-"));
        // After its only sub-key is deleted, the parent lists none.
        QCOMPARE(reg.GetAllKeys(HKEY_LOCAL_MACHINE, "Software\\Quorvane"), QStringList());
    }

    // GetAllKeys lists only immediate sub-keys, in their written spelling and ordered without
    // regard to case ("a", "b", "C"), never value names.
    void getAllKeys() {
        CRegister reg;
        for (const char* key : {"Software\\b", "Software\\C\\deep", "Software\\a", "Other"})
            QVERIFY(reg.REGSaveSetting(HKEY_LOCAL_MACHINE, key, "v", "x"));
        QVERIFY(reg.REGSaveSetting(HKEY_LOCAL_MACHINE, "Software", "value, not a key", "x"));
        const RegRoot root = HKEY_LOCAL_MACHINE;
        const QString path = "Software";
        QCOMPARE(reg.GetAllKeys(root, path), (QStringList{"a", "b", "C"}));
        QCOMPARE(reg.GetAllKeys(root, "SOFTWARE\\c"), QStringList{"deep"});
        QCOMPARE(reg.GetAllKeys(root, ""), (QStringList{"Other", "Software"}));
        // Unlike the write and read paths, listing does not drop a leading separator, so this
        // names no key.
        QCOMPARE(reg.GetAllKeys(root, "\\Software"), QStringList());  // untrimmed
        QCOMPARE(reg.GetAllKeys(root, "Missing"), QStringList());
        // A key that holds only values lists no sub-keys.
        QCOMPARE(reg.GetAllKeys(root, "Software\\a"), QStringList());
    }

    // A store that cannot be written refuses the write and keeps its bytes.
    void refusedWriteChangesNothing_data() {
        // Selects how the store is made unwritable before the write is tried.
        QTest::addColumn<QString>("how");
        QTest::newRow("store file made read-only") << "readonly";
        QTest::newRow("store folder cannot be made") << "nofolder";
        QTest::newRow("store file cannot be read") << "unreadable";
        // Far too large to be settings: not read, as if it could not be.
        QTest::newRow("store file of 64 MB") << "huge";
        QTest::newRow("store file a link to an endless device") << "endless";
    }
    // In every case the write and the delete fail and nothing changes: the read gives "GIF" only
    // for readonly, where a good store was written before the permissions were taken away, and the
    // fallback "Bmp" elsewhere.
    void refusedWriteChangesNothing() {
        QFETCH(QString, how);
        CRegister reg;
        // The store file for this root inside the folder init chose.
        const QString file = CRegister::StoreFile(HKEY_LOCAL_MACHINE);
        QByteArray before;
        if (how == "readonly") {
            QVERIFY(reg.REGSaveSetting(HKEY_LOCAL_MACHINE, kPath, "format folder", "GIF"));
            QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
            before = readAll(file);
        } else if (how == "nofolder") {
            writeAll(tmp_.filePath("plain-file"), "x");
            // The folder would lie beneath a plain file, so it can never be created.
            CRegister::SetStoreFolder(tmp_.filePath("plain-file/store"));
        } else if (how == "huge") {
            QVERIFY(QDir().mkpath(store_));
            QVERIFY(QFile(file).open(QIODevice::WriteOnly));
            // 64 << 20 is 67108864 bytes; resizing an empty file makes it sparse, so it is quick
            // to create.
            QVERIFY(QFile::resize(file, 64 << 20));  // sparse: quick to make
        } else if (how == "endless") {
            QVERIFY(QDir().mkpath(store_));
            // Reading through this link never reaches an end, so the store must stop without
            // reading it all.
            QVERIFY(QFile::link("/dev/zero", file));
        } else {
            // The "unreadable" case: a folder stands where the store file belongs.
            QVERIFY(QDir().mkpath(file));  // a folder where the file belongs
        }
        QVERIFY(!reg.REGSaveSetting(HKEY_LOCAL_MACHINE, kPath, "format folder", "PNG"));
        QVERIFY(!reg.REGDeleteSetting(HKEY_LOCAL_MACHINE, kPath, "format folder"));
        const QString expected = how == "readonly" ? "GIF" : "Bmp";
        QCOMPARE(reg.REGGetSetting(HKEY_LOCAL_MACHINE, kPath, "format Folder", "Bmp"), expected);
        // The root lists "Software" only when the earlier GIF write is still readable; otherwise
        // nothing.
        QCOMPARE(reg.GetAllKeys(HKEY_LOCAL_MACHINE, ""), expected == "GIF" ? QStringList{"Software"} : QStringList());
        if (how == "readonly") {
            QCOMPARE(readAll(file), before);
            QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
        } else if (how == "huge") {
            // The oversized file was not replaced: its size is unchanged.
            QCOMPARE(QFileInfo(file).size(), qint64(64 << 20));
        } else if (how == "endless") {
            // The link was not replaced by a regular file.
            QCOMPARE(QFileInfo(file).symLinkTarget(), QString("/dev/zero"));
        }
    }

    // The disk fills up while the store is written: the write is refused and the
    // store keeps every byte it had, with no temporary file left beside it.
    void fullDiskKeepsTheStore() {
        QVERIFY(QDir().mkpath(store_));
        // A 64 KiB tmpfs mounted over the store folder; when ok() is false the test is skipped
        // instead of failing.
        TmpfsMount small(store_.toStdString(), 0, "size=64k");
        if (!small.ok())
            QSKIP(qPrintable("cannot mount a small tmpfs here (" + QString::fromStdString(small.reason()) +
                             "); run as root or with CAP_SYS_ADMIN"));
        CRegister reg;
        QVERIFY(reg.REGSaveSetting(HKEY_LOCAL_MACHINE, kPath, "format folder", "GIF"));
        const QString file = CRegister::StoreFile(HKEY_LOCAL_MACHINE);
        const QByteArray before = readAll(file);
        QVERIFY(!before.isEmpty());

        const QString filler = store_ + "/filler";
        {
            const int fd = ::open(QFile::encodeName(filler).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            QVERIFY(fd >= 0);
            const QByteArray block(4096, 'x');
            // Writes 4096-byte blocks until a write fails or writes nothing; the ENOSPC check then
            // shows the space really ran out, not some other error.
            while (::write(fd, block.constData(), block.size()) > 0) {
            }
            QCOMPARE(errno, ENOSPC);
            ::close(fd);
        }
        QVERIFY(!reg.REGSaveSetting(HKEY_LOCAL_MACHINE, kPath, "format folder", "PNG"));
        QVERIFY(!reg.REGDeleteSetting(HKEY_LOCAL_MACHINE, kPath, "format folder"));
        QCOMPARE(readAll(file), before);
        // Only the filler and the store file are left: a refused write leaves no temporary file
        // beside the store.
        QCOMPARE(QDir(store_).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 (QStringList{"filler", "local_machine.json"}));
        QCOMPARE(reg.REGGetSetting(HKEY_LOCAL_MACHINE, kPath, "format Folder", "Bmp"), QString("GIF"));

        // With room again, the store is written again.
        QVERIFY(QFile::remove(filler));
        // With the filler removed there is room again, and the same object writes successfully.
        QVERIFY(reg.REGSaveSetting(HKEY_LOCAL_MACHINE, kPath, "format folder", "PNG"));
        QCOMPARE(reg.REGGetSetting(HKEY_LOCAL_MACHINE, kPath, "format Folder", "Bmp"), QString("PNG"));
    }

    // A store kept elsewhere and linked in (as dotfile managers do) is rewritten
    // where it lies, and a private store stays private.
    void storeThroughALink() {
        QVERIFY(QDir().mkpath(store_));
        const QString elsewhere = tmp_.filePath("elsewhere.json"), file = CRegister::StoreFile(HKEY_LOCAL_MACHINE);
        writeAll(elsewhere, "{}");
        QVERIFY(QFile::setPermissions(elsewhere, QFile::ReadOwner | QFile::WriteOwner));
        // The store file becomes a symbolic link to a file outside the store folder.
        QVERIFY(QFile::link(elsewhere, file));
        QVERIFY(CRegister().REGSaveSetting(HKEY_LOCAL_MACHINE, kPath, "format folder", "PNG"));
        // After the write the store file is still the same link, so the new content went to its
        // target.
        QCOMPARE(QFileInfo(file).symLinkTarget(), elsewhere);
        QVERIFY(readAll(elsewhere).contains("PNG"));
        // The target keeps owner read and write only, nothing for group or others.
        QCOMPARE(QFile::permissions(elsewhere), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    }

    // Whatever a hand or a crash left in the store file, reading gives the default
    // and the next write makes a good store again.
    void nonsenseStoreGivesDefaults_data() {
        // Each row is the raw content of the store file before the reads.
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("cut short") << QByteArray("{\"keys\": {\"Software\": {\"ke");
        // The length is given because the content begins with a zero byte.
        QTest::newRow("binary") << QByteArray("\x00\xff\xfe{[\x01", 6);
        QTest::newRow("array") << QByteArray("[1, 2, 3]");
        QTest::newRow("keys not an object") << QByteArray("{\"keys\": 5}");
        QTest::newRow("key not an object") << QByteArray("{\"keys\": {\"Software\": \"x\"}}");
        // Well formed down to the framesift key, but its values are an array and an object, not
        // texts.
        QTest::newRow("value not a text") << QByteArray(
            "{\"keys\":{\"Software\":{\"keys\":{\"Quorvane\":{\"keys\":{\"framesift\":{\"values\":{\"format folder\":[1],\"time folder\":{}}}}}}}}}");
        QTest::newRow("values not an object") << QByteArray(
            "{\"keys\":{\"Software\":{\"keys\":{\"Quorvane\":{\"keys\":{\"framesift\":{\"values\":\"PNG\"}}}}}}}");
    }
    // Both reads fall back, the key lists no sub-keys, and the next write replaces the bad content
    // with a store that reads back.
    void nonsenseStoreGivesDefaults() {
        QFETCH(QByteArray, content);
        QVERIFY(QDir().mkpath(store_));
        writeAll(CRegister::StoreFile(HKEY_LOCAL_MACHINE), content);
        CRegister reg;
        QCOMPARE(reg.REGGetSetting(HKEY_LOCAL_MACHINE, kPath, "format Folder", "Bmp"), QString("Bmp"));
        QCOMPARE(reg.REGGetSetting(HKEY_LOCAL_MACHINE, kPath, "time Folder", "1 minute"), QString("1 minute"));
        QCOMPARE(reg.GetAllKeys(HKEY_LOCAL_MACHINE, "Software\\Quorvane\\framesift"), QStringList());
        QVERIFY(reg.REGSaveSetting(HKEY_LOCAL_MACHINE, kPath, "format folder", "PNG"));
        QCOMPARE(reg.REGGetSetting(HKEY_LOCAL_MACHINE, kPath, "format Folder", "Bmp"), QString("PNG"));
    }

    void handWrittenNumberReadsAsText() {
        QVERIFY(QDir().mkpath(store_));
        // A hand-written store holding a JSON number and a JSON boolean directly in the root's
        // values.
        writeAll(CRegister::StoreFile(HKEY_LOCAL_MACHINE), "{\"values\": {\"n\": 42, \"b\": true}}");
        // "N" finds "n" because names match without regard to case; the number reads as its text.
        QCOMPARE(CRegister().REGGetSetting(HKEY_LOCAL_MACHINE, "", "N", "-"), QString("42"));
        QCOMPARE(CRegister().REGGetSetting(HKEY_LOCAL_MACHINE, "", "b", "-"), QString("true"));
    }

    // The output folder a first start proposes: Pictures where it exists, else home.
    void defaultOutputFolder() {
        // Saved so both variables can be put back after the test.
        const QByteArray oldHome = qgetenv("HOME"), oldConfig = qgetenv("XDG_CONFIG_HOME");
        const QString home = tmp_.filePath("home");
        QVERIFY(QDir().mkpath(home));
        qputenv("HOME", QFile::encodeName(home));
        // The configuration folder is also moved inside the test home.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + "/.config"));
        // With no Pictures folder yet, the proposal is the home folder itself.
        QCOMPARE(settings::DefaultOutputFolder(), home);
        QVERIFY(QDir().mkpath(home + "/Pictures"));
        QCOMPARE(settings::DefaultOutputFolder(), home + "/Pictures");
        qputenv("HOME", oldHome);
        // qgetenv returns a null array for an unset variable, so that variable is unset again
        // rather than set to an empty text.
        if (oldConfig.isNull()) qunsetenv("XDG_CONFIG_HOME"); else qputenv("XDG_CONFIG_HOME", oldConfig);
    }
};

// Runs the test object without a GUI application; the moc include supplies the meta-object code
// for the Q_OBJECT class declared in this source file.
QTEST_GUILESS_MAIN(RegisterTest)
#include "register_test.moc"
