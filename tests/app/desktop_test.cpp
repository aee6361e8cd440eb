// What users expect of a desktop program: a video dropped on the window opens as
// through "   Browse"; terse controls explain themselves in tool tips; every
// caption of every window fits its control in the designed sizes at 96 dpi.

#include "window_fixture.h"

#include "about/frm_about.h"
#include "app/status_bar.h"
#include "skin/window/skin_element.h"
#include "skin/window/skin_label.h"
#include "video/window/frm_video_info.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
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

// Drags `urls` over the window and drops them; returns whether the window took the drag.
bool dropOn(frmmain& w, const QList<QUrl>& urls) {
    QMimeData data;
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(200, 300), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    enter.ignore();
    QCoreApplication::sendEvent(&w, &enter);
    QDropEvent drop(QPointF(200, 300), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    drop.ignore();
    QCoreApplication::sendEvent(&w, &drop);
    return enter.isAccepted();
}

}  // namespace

class DesktopTest : public QObject {
    Q_OBJECT
    test::WindowFixture fx_;

private slots:
    void init() { QVERIFY(fx_.enter()); }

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
        QVERIFY(dropOn(*w, {QUrl::fromLocalFile(path)}));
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
        QVERIFY(!dropOn(*w, urls));
        QCOMPARE(w->txtFile->text(), before);
        QVERIFY(fx_.boxes.isEmpty());
        QCOMPARE(w->StatusBar->SimpleText(), QString("Current Time: 0ms    Current Frame: 1"));
        w->Timer1->stop();
        w->Timer2->stop();
        // Once idle again, the same file is taken.
        if (what == "exporting") w->SetEnabled(frmmain::Group::ExtractionLocks, true);
        if (what == "playing" || what == "capturing" || what == "exporting") {
            QVERIFY(dropOn(*w, {video}));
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

    // Every caption fits its control as designed, in the program's font at 96 dpi
    // and with the skin's padding and fonts (bold where the skin makes it so).
    void captionsFit() {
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
