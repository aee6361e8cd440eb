// What users expect of a desktop program: a video dropped on the window opens as
// through "   Browse"; terse controls explain themselves in tool tips; every
// caption of every window fits its control in the designed sizes at 96 dpi.

#include "window_fixture.h"

#include "about/frm_about.h"
#include "app/screen_scale.h"
#include "app/status_bar.h"
#include "skin/window/skin_element.h"
#include "skin/window/skin_label.h"
#include "video/window/frm_video_info.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QTest>
#include <QTimer>
#include <QUrl>

using namespace framesift;
using test::media;

namespace {

const QString kNotVideo = QStringLiteral("Specified file is not a video file or format is not supported");

struct DropSeen {
    bool entered = false;   // the window took the drag
    bool accepted = false;  // the window took the drop
    int boxesDuring = 0;    // message boxes shown before the drop was finished
};

// Drags `urls` over the window and drops them, then lets the event loop run what
// the drop queued.
DropSeen dropOn(frmmain& w, const QList<QUrl>& urls, const QList<MsgBoxRequest>* boxes = nullptr) {
    QMimeData data;
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(200, 300), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    enter.ignore();
    QCoreApplication::sendEvent(&w, &enter);
    QDropEvent drop(QPointF(200, 300), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    drop.ignore();
    QCoreApplication::sendEvent(&w, &drop);
    DropSeen seen{enter.isAccepted(), drop.isAccepted(), boxes ? int(boxes->size()) : 0};
    QCoreApplication::processEvents();
    return seen;
}

}  // namespace

class DesktopTest : public QObject {
    Q_OBJECT
    test::WindowFixture fx_;

private slots:
    void init() { QVERIFY(fx_.enter()); }
    void cleanup() { SetProgramLook(); }

    // A dropped file goes through the same checks, messages and state as one chosen
    // in the open dialog.
    void dropOpensLikeBrowse_data() {
        QTest::addColumn<QString>("file");
        QTest::newRow("video") << "with_audio.mp4";
        QTest::newRow("audio only") << "audio.wav";
        QTest::newRow("not a video") << "text.txt";
    }
    void dropOpensLikeBrowse() {
        QFETCH(QString, file);
        const QString path = media(file.toUtf8());
        struct Seen {
            QString txtFile, count, width, height, status;
            bool loaded;
            QStringList boxes;
        };
        auto seen = [&](frmmain& w) {
            QStringList boxes;
            for (const MsgBoxRequest& b : fx_.boxes) boxes << b.prompt;
            return Seen{w.txtFile->text(),         w.LabelFrameCount->text(), w.LabelFrameWidth->text(),
                        w.LabelFrameHeight->text(), w.StatusBar->SimpleText(), w.VideoLoaded, boxes};
        };
        Seen browsed;
        {
            auto w = fx_.start();
            QVERIFY(w);
            fx_.open(*w, path);
            browsed = seen(*w);
        }
        QVERIFY(fx_.enter());
        auto w = fx_.start();
        QVERIFY(w);
        const DropSeen drop = dropOn(*w, {QUrl::fromLocalFile(path)}, &fx_.boxes);
        QVERIFY(drop.entered);
        QVERIFY(drop.accepted);
        // The file manager's drag is over before any box asks for the user: a box
        // shown inside the drop would hold the drag until it is answered.
        QCOMPARE(drop.boxesDuring, 0);
        const Seen dropped = seen(*w);
        QVERIFY(fx_.dialogs.isEmpty());  // no dialog: the drop named the file
        QCOMPARE(dropped.txtFile, path);
        QCOMPARE(dropped.txtFile, browsed.txtFile);
        QCOMPARE(dropped.loaded, browsed.loaded);
        QCOMPARE(dropped.count, browsed.count);
        QCOMPARE(dropped.width, browsed.width);
        QCOMPARE(dropped.height, browsed.height);
        QCOMPARE(dropped.status, browsed.status);
        QCOMPARE(dropped.boxes, browsed.boxes);
        QCOMPARE(dropped.boxes.isEmpty(), file != "text.txt");
        if (!dropped.boxes.isEmpty()) QCOMPARE(dropped.boxes.front(), kNotVideo);
    }

    // The real box, as the user meets it: wide enough for the window manager to show
    // its caption whole, and centred on the window it belongs to, also when that
    // window is not on screen yet (the About window loading its skin).
    void messageBoxPlacedAndWide() {
        auto w = fx_.start();
        QVERIFY(w);
        w->move(0, 0);  // off the screen's centre, where a box without its window goes
        QVERIFY(QFile::remove(fx_.dir + "/program/zel.skn"));
        fx_.realBoxes();
        QRect box, window = w->frameGeometry();
        QString title;
        QTimer look;
        connect(&look, &QTimer::timeout, [&] {
            auto* b = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!b || !b->isVisible()) return;
            box = b->frameGeometry();
            title = b->windowTitle();
            b->accept();
        });
        look.start(10);
        frmabout about(w.get());
        QVERIFY(!about.Form_Load());  // "Can't load skin file"
        QCOMPARE(title, QString("Framesift"));
        QVERIFY(box.isValid());
        QVERIFY2((box.center() - window.center()).manhattanLength() <= 4,
                 qPrintable(QString("box centred at %1,%2; window at %3,%4")
                                .arg(box.center().x()).arg(box.center().y())
                                .arg(window.center().x()).arg(window.center().y())));
        // The caption in a bold face as large as a window manager's, and three
        // buttons of 20 pixels and the frame's icon beside it.
        QFont caption = QApplication::font();
        caption.setBold(true);
        caption.setPixelSize(13);
        const int need = QFontMetrics(caption).horizontalAdvance(title) + 4 * 20;
        QVERIFY2(box.width() >= need, qPrintable(QString("box %1 wide, caption needs %2").arg(box.width()).arg(need)));
        QVERIFY(box.width() >= MsgBoxCaptionWidth(title));
    }

    // The fixed window is drawn at the desktop's scale where it fits the screen's
    // free area with its frame, else at the largest half step that fits, never
    // below 1.
    void scaleFitsScreen_data() {
        QTest::addColumn<double>("desktop");
        QTest::addColumn<QSize>("screen");  // device pixels
        QTest::addColumn<double>("scale");
        const QSize hd(1920, 1080), small(1366, 768), uhd(3840, 2160);
        QTest::newRow("1x, 1920x1080") << 1.0 << hd << 1.0;
        QTest::newRow("1.25x, 1920x1080") << 1.25 << hd << 1.25;
        QTest::newRow("1.5x, 1920x1080") << 1.5 << hd << 1.5;
        QTest::newRow("2x, 1920x1080") << 2.0 << hd << 1.5;
        QTest::newRow("3x, 1920x1080") << 3.0 << hd << 1.5;
        QTest::newRow("1x, 1366x768") << 1.0 << small << 1.0;
        QTest::newRow("1.25x, 1366x768") << 1.25 << small << 1.0;
        QTest::newRow("2x, 1366x768") << 2.0 << small << 1.0;
        QTest::newRow("2x, 3840x2160") << 2.0 << uhd << 2.0;
        QTest::newRow("4x, 3840x2160") << 4.0 << uhd << 3.5;
        QTest::newRow("1x, too small a screen") << 1.0 << QSize(800, 480) << 1.0;
    }
    void scaleFitsScreen() {
        QFETCH(double, desktop);
        QFETCH(QSize, screen);
        QFETCH(double, scale);
        const double s = FittingScale(desktop, screen, frmmain::DesignedSize(), kFrameAllowance);
        QCOMPARE(s, scale);
        // Whatever is chosen, the window with its frame lies inside the screen
        // where any scale of at least 1 lets it.
        const QSize window = frmmain::DesignedSize() * s + kFrameAllowance;
        if (s > 1.0) QVERIFY(window.width() <= screen.width() && window.height() <= screen.height());
    }

    // Drops that are refused leave the window as it was.
    void dropRefused_data() {
        QTest::addColumn<QString>("what");
        QTest::newRow("two files") << "two";
        QTest::newRow("a folder") << "folder";
        QTest::newRow("a web address") << "web";
        QTest::newRow("a missing file") << "missing";
        QTest::newRow("while playing") << "playing";
        QTest::newRow("while capturing") << "capturing";
        QTest::newRow("while an export holds Browse") << "exporting";
    }
    void dropRefused() {
        QFETCH(QString, what);
        auto w = fx_.startWith("h264_bframes.mp4");
        QVERIFY(w);
        const QString before = w->txtFile->text();
        const QUrl video = QUrl::fromLocalFile(media("with_audio.mp4"));
        QList<QUrl> urls{video};
        if (what == "two") urls << QUrl::fromLocalFile(media("ntsc.mp4"));
        if (what == "folder") urls = {QUrl::fromLocalFile(fx_.dir)};
        if (what == "web") urls = {QUrl("https://framesift.example.org/clip.mp4")};
        if (what == "missing") urls = {QUrl::fromLocalFile(fx_.dir + "/gone.mp4")};
        if (what == "playing") w->play->click();
        if (what == "capturing") w->Timer2->start();
        if (what == "exporting") w->SetEnabled(frmmain::Group::ExtractionLocks, false);
        QVERIFY(!dropOn(*w, urls).entered);
        QCOMPARE(w->txtFile->text(), before);
        QVERIFY(fx_.boxes.isEmpty());
        QCOMPARE(w->StatusBar->SimpleText(), QString("Current Time: 0ms    Current Frame: 1"));
        w->Timer1->stop();
        w->Timer2->stop();
        // Once idle again, the same file is taken.
        if (what == "exporting") w->SetEnabled(frmmain::Group::ExtractionLocks, true);
        if (what == "playing" || what == "capturing" || what == "exporting") {
            QVERIFY(dropOn(*w, {video}).entered);
            QCOMPARE(w->txtFile->text(), media("with_audio.mp4"));
        }
    }

    // The controls whose captions are terse explain themselves, each in its own words.
    void toolTips() {
        auto w = fx_.start();
        QVERIFY(w);
        const QList<QWidget*> terse = {w->cmdFile, w->Command2, w->ComboVideoSize, w->Combo1, w->Command1, w->Check1};
        QSet<QString> tips;
        for (QWidget* c : terse) {
            QVERIFY2(c->toolTip().size() > 20, qPrintable(c->objectName()));
            tips << c->toolTip();
        }
        QCOMPARE(tips.size(), terse.size());
    }

    // The program's font follows the desktop's size, within what the fixed layout
    // holds: no smaller than can be read, no larger than its label rows.
    void fontFollowsDesktop_data() {
        QTest::addColumn<int>("desktop");
        QTest::addColumn<int>("program");
        QTest::newRow("small") << 10 << 10;
        QTest::newRow("common 9 pt") << 12 << 12;
        QTest::newRow("large") << 16 << 13;
        QTest::newRow("tiny") << 6 << 9;
    }
    void fontFollowsDesktop() {
        QFETCH(int, desktop);
        QFETCH(int, program);
        QFont font;
        font.setPixelSize(desktop);
        SetProgramLook(font);
        QCOMPARE(QApplication::font().pixelSize(), program);
        QVERIFY(QApplication::font().families().contains("Liberation Sans"));
    }

    // Every caption fits its control as designed, in the program's font at 96 dpi
    // and with the skin's padding and fonts (bold where the skin makes it so); at
    // the largest size the desktop can set, also in a wider face, as where the face
    // the window was laid out for is not installed and fontconfig falls back.
    void captionsFit_data() {
        QTest::addColumn<int>("desktop");  // pixels; 0: the platform's
        QTest::addColumn<QString>("face");  // "": the program's
        QTest::newRow("program's font") << 0 << "";
        QTest::newRow("large desktop font") << 20 << "";
        QTest::newRow("fallback face") << 0 << "DejaVu Sans";
        QTest::newRow("fallback face, large desktop font") << 20 << "DejaVu Sans";
    }
    void captionsFit() {
        QFETCH(int, desktop);
        QFETCH(QString, face);
        if (desktop) {
            QFont font;
            font.setPixelSize(desktop);
            SetProgramLook(font);
        }
        if (!face.isEmpty()) {
            if (!QFontDatabase::families().contains(face)) QSKIP("the wide face is not installed");
            QFont font = QApplication::font();
            font.setFamilies({face});
            QApplication::setFont(font);
        }
        auto w = fx_.start();
        QVERIFY(w);
        QList<QWidget*> windows{w.get()};
        frmabout about(w.get());
        QVERIFY(about.Form_Load());
        windows << &about;
        fx_.open(*w, media("with_audio.mp4"));
        w->Command5->click();
        QVERIFY(w->VideoInfoWindow);
        windows << w->VideoInfoWindow;
        // Long values in the labels that the program fills.
        w->LabelFrameCount->setText("Frame Count: 1234567");
        w->LabelFrameWidth->setText("Frame Width: 3840");
        w->LabelFrameHeight->setText("Frame Height: 2160");
        w->StatusBar->setSimpleText(frmmain::FrameStatus(3599999, 1234567));

        for (QWidget* window : windows) {
            window->show();
            for (QWidget* c : window->findChildren<QWidget*>()) {
                if (!c->isVisibleTo(window) || c == w->Check1) continue;  // Check1 shows its box only
                c->ensurePolished();
                const QFontMetrics fm(c->font());
                const QString name = window->objectName() + "/" + c->objectName();
                auto tooSmall = [&](int need, int room) {
                    return QString("%1 needs %2 of %3").arg(name).arg(need).arg(room).toUtf8();
                };
                if (auto* b = qobject_cast<QPushButton*>(c)) {
                    QStyleOptionButton opt;
                    opt.initFrom(b);
                    opt.text = b->text();
                    const QRect room = b->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, b);
                    const int need = fm.horizontalAdvance(QString(b->text()).remove('&'));
                    QVERIFY2(need <= room.width(), tooSmall(need, room.width()).constData());
                } else if (auto* l = qobject_cast<QLabel*>(c); l && !l->wordWrap()) {
                    for (const QString& line : l->text().split('\n')) {
                        const int need = fm.horizontalAdvance(line);
                        const int room = l->contentsRect().width();
                        QVERIFY2(need <= room, tooSmall(need, room).constData());
                    }
                    QVERIFY2(fm.height() * l->text().count('\n') + fm.height() <= l->contentsRect().height() + 2,
                             qPrintable(name + " is too low"));
                } else if (auto* e = qobject_cast<SkinElement*>(c)) {
                    const int need = e->sizeHint().width();
                    QVERIFY2(need <= e->width(), tooSmall(need, e->width()).constData());
                } else if (auto* g = qobject_cast<QGroupBox*>(c)) {
                    QVERIFY2(fm.horizontalAdvance(g->title()) + 30 <= g->width(), qPrintable(name));
                }
            }
        }
        // The longest status line stays clear of the elements drawn over the status bar.
        const QFontMetrics status(w->StatusBar->font());
        for (SkinElement* e : w->findChildren<SkinElement*>())
            QVERIFY2(w->StatusBar->x() + 8 + status.horizontalAdvance(w->StatusBar->SimpleText()) < e->x(),
                     qPrintable(e->ElementName()));
        // The notice wraps inside its label.
        QVERIFY(about.lblDisclaimer->heightForWidth(about.lblDisclaimer->width()) <= about.lblDisclaimer->height());
    }
};

QTEST_MAIN(DesktopTest)
#include "desktop_test.moc"
