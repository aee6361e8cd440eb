// The information window's error path on a real X display with a window manager,
// where a message box closing hands the focus back to the window below it and so
// activates it again: the window must not read the file again and open another box
// (offscreen, nothing is activated by a window manager, so the fault cannot show).
// Real modal loops and real message boxes; the "user" closes each box once it has
// the focus. Run by run-under-wm.sh, which gives it an X display of its own and
// openbox.

#include "window_fixture.h"

#include "video/window/frm_video_info.h"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace framesift;
using test::media;

namespace {

// Watches the program's windows: counts the message boxes shown, closes each one as
// a user would once it has the focus, and notes when the information window is
// activated again after a box closed.
class User : public QObject {
public:
    int boxesShown = 0;
    bool reactivated = false;

    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Show)
            if (auto* box = qobject_cast<QMessageBox*>(o)) {
                ++boxesShown;
                closeWhenActive(box);
            }
        if (e->type() == QEvent::WindowActivate && qobject_cast<frmVideoInfo*>(o) && boxesShown > 0)
            reactivated = true;
        return false;
    }

private:
    void closeWhenActive(QPointer<QMessageBox> box) {
        QTimer::singleShot(20, this, [this, box] {
            if (!box || !box->isVisible()) return;
            if (!box->isActiveWindow()) return closeWhenActive(box);
            box->button(QMessageBox::Ok)->click();
        });
    }
};

}  // namespace

class VideoInfoWindowManagerTest : public QObject {
    Q_OBJECT
    test::WindowFixture fx_;

private slots:
    void init() { QVERIFY(fx_.enter()); }

    void unreadableFileTellsOnce() {
        if (QGuiApplication::platformName() != "xcb") QSKIP("needs an X display with a window manager");
        auto w = fx_.start();
        QVERIFY(w);
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        fx_.open(*w, media("text.txt"));  // refused by the main window; the name stays
        QCOMPARE(w->txtFile->text(), media("text.txt"));

        // From here on everything is real: the modal loop and the boxes.
        SetModalHandler({});
        SetMsgBoxHandler({});
        User user;
        qApp->installEventFilter(&user);
        bool timedOut = false;
        // Once the window has been activated again after the box, and a few turns of
        // the event loop have run what that activation queued, a second box would be
        // up: with none, the user closes the window.
        QTimer watch;
        watch.setInterval(20);
        int settle = 0;
        connect(&watch, &QTimer::timeout, [&] {
            const bool boxUp = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (w->VideoInfoWindow && user.reactivated && !boxUp && ++settle > 5)
                w->VideoInfoWindow->cmdClose->click();
        });
        watch.start();
        QTimer::singleShot(20000, [&] {
            timedOut = true;
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->close();
            if (w->VideoInfoWindow) w->VideoInfoWindow->hide();
        });
        w->Command5->click();  // returns when the window is hidden
        qApp->removeEventFilter(&user);

        QVERIFY2(!timedOut, "the window was not activated again after the box closed");
        QCOMPARE(user.boxesShown, 1);
        for (QLineEdit* b : w->VideoInfoWindow->findChildren<QLineEdit*>())
            QVERIFY2(b->text().isEmpty(), qPrintable(b->objectName()));
    }
};

QTEST_MAIN(VideoInfoWindowManagerTest)
#include "video_info_wm_test.moc"
