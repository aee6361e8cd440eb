#pragma once
// What every main window test sets up: the program's look, a home of its own, the
// message boxes, the file dialog and modal windows answered through their seams
// (no test waits on a real one), and for each test a program folder (with the
// splash, skin and help files), settings store and single-instance lock of its own.

#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileDialog>
#include <QList>
#include <QPushButton>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>

#include "app/app_env.h"
#include "app/common_dialog.h"
#include "app/main_window.h"
#include "app/message_box.h"
#include "app/modal_window.h"
#include "settings/window/browse_folder.h"
#include "settings/window/register.h"
#include "tests/common/test_media.h"

namespace framesift::test {

inline QString media(const char* name) { return QString::fromStdString(mediaPath(name)); }

// A file of the source tree, such as the skin we ship.
inline QString sourceFile(const char* path) { return QStringLiteral(FRAMESIFT_SOURCE_DIR "/") + QLatin1String(path); }

// The files installed beside the program, as the source tree holds them.
inline constexpr const char* kProgramFiles[] = {
    "app/Load.spl",          "app/framesift_help.html", "skin/zel.skn",
    "skin/zel_about.png",    "skin/zel_help.png",       "skin/zel_down.png",
    "skin/zel_down_off.png", "skin/zel_check.png",      "skin/zel_check_off.png",
    "skin/zel_about@2x.png", "skin/zel_about@3x.png",   "skin/zel_help@2x.png",
    "skin/zel_help@3x.png",
};

class WindowFixture {
public:
    struct DialogSeen {
        CommonDialog::Kind kind;
        QString fileName, title, filter;
        bool cancelError;
        int filterIndex;
    };

    QList<MsgBoxRequest> boxes;  // every box shown, in order
    QStringList modals;          // every modal window shown, by object name, in order
    // What the user does while a modal window is up; afterwards the window is hidden.
    std::function<void(QDialog&)> whileModal;
    QList<int> endings;          // each request to end the program, with its status
    QList<MsgResult> boxAnswers; // the answers to the next boxes, in order; Ok once they run out
    QList<DialogSeen> dialogs;   // every file dialog shown, as the window prepared it
    QString answer;              // the file the user picks in the next dialogs; "" cancels
    int answerFilterIndex = 0;   // the filter the user picks; 0 keeps the dialog's
    // Every folder picker shown, as prepared: its title, and the window it is modal over.
    QList<std::pair<QString, QWidget*>> folderPickers;
    QStringList folderStarts;    // the folder each picker shown starts in
    QString folderAnswer;        // what the folder picker gives back; "" cancels
    QString home;                // the user's home: a folder without a Pictures folder
    QString dir;                 // this test's own folder

    WindowFixture() {
        SetProgramLook();
        home = tmp_.filePath("home");
        QDir().mkpath(home);
        qputenv("HOME", QFile::encodeName(home));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + "/.config"));
        answerBoxes();
        SetFolderResponder([this](QFileDialog& d) {
            folderPickers.push_back({d.windowTitle(), d.parentWidget()});
            folderStarts << d.directory().absolutePath();
            return folderAnswer;
        });
        CommonDialog::SetResponder([this](CommonDialog& d, CommonDialog::Kind kind) {
            dialogs << DialogSeen{kind, d.FileName, d.DialogTitle, d.Filter, d.CancelError, d.FilterIndex};
            if (answer.isEmpty()) return false;
            d.FileName = answer;
            if (answerFilterIndex) d.FilterIndex = answerFilterIndex;
            return true;
        });
        // The modal window is shown and its queued start-up calls run, as the modal
        // loop would run them first; then the user acts and the window goes.
        SetModalHandler([this](QDialog& window) {
            modals << window.objectName();
            window.show();
            QCoreApplication::sendPostedEvents(&window, QEvent::MetaCall);
            if (whileModal) whileModal(window);
            window.hide();
        });
        SetEndProgramHandler([this](int status) { endings << status; });
    }
    ~WindowFixture() {
        SetMsgBoxHandler({});
        CommonDialog::SetResponder({});
        SetModalHandler({});
        SetEndProgramHandler({});
        SetFolderResponder({});
    }
    WindowFixture(const WindowFixture&) = delete;
    WindowFixture& operator=(const WindowFixture&) = delete;

    // Before each test: a fresh program folder, store and lock; nothing seen yet.
    // False when the folder or its files cannot be made.
    bool enter() {
        answerBoxes();
        dir = tmp_.filePath(QString::number(++run_));
        boxes.clear();
        modals.clear();
        whileModal = nullptr;
        endings.clear();
        boxAnswers.clear();
        dialogs.clear();
        answer.clear();
        answerFilterIndex = 0;
        folderPickers.clear();
        folderStarts.clear();
        folderAnswer.clear();
        const QString program = dir + "/program";
        if (!QDir().mkpath(program)) return false;
        for (const char* file : kProgramFiles)
            if (!QFile::copy(sourceFile(file), program + "/" + QFileInfo(file).fileName())) return false;
        SetProgramFolder(program);
        CRegister::SetStoreFolder(dir + "/store");
        SetInstanceLockPath(dir + "/run/framesift.lock");
        return true;
    }

    // The window after its start-up, shown; null when start-up ended early.
    std::unique_ptr<frmmain> start() {
        auto w = std::make_unique<frmmain>();
        if (!w->Form_Load()) return nullptr;
        w->show();
        return w;
    }

    // The user presses the input file's Browse button and picks `path`.
    void open(frmmain& w, const QString& path) {
        answer = path;
        w.cmdFile->click();
    }

    // The window with the test medium `name` open; null when that fails.
    std::unique_ptr<frmmain> startWith(const char* name) {
        auto w = start();
        if (!w) return nullptr;
        open(*w, media(name));
        if (!w->VideoLoaded) return nullptr;
        return w;
    }

    // The real message boxes until the next test, for tests of the boxes themselves.
    void realBoxes() { SetMsgBoxHandler({}); }

private:
    void answerBoxes() {
        SetMsgBoxHandler([this](const MsgBoxRequest& r) {
            boxes << r;
            return boxAnswers.isEmpty() ? MsgResult::Ok : boxAnswers.takeFirst();
        });
    }

    QTemporaryDir tmp_;
    int run_ = 0;
};

}  // namespace framesift::test
