#pragma once
// The main window as the window benchmarks start it: offscreen unless the caller
// chose a display, with a program folder, settings store and instance lock of the
// run's own, and VIDEO opened through the window's own open dialog.

#include <QString>
#include <QTemporaryDir>

class frmmain;

namespace framesift::bench {

// Before the QApplication is made: the offscreen platform, unless QT_QPA_PLATFORM
// names another.
void preferOffscreen();

class WindowSetup {
public:
    // After the QApplication is made: the program's look, its folder with the
    // splash and the skin, a store and a lock of this run's own, and the open
    // dialog answering with `video`.
    explicit WindowSetup(const QString& video);
    ~WindowSetup();
    WindowSetup(const WindowSetup&) = delete;
    WindowSetup& operator=(const WindowSetup&) = delete;

    // Starts `w` as the program starts it, shows it and opens the video as a click
    // on the input file's Browse button does. False where either fails.
    bool start(frmmain& w);
    // Only the start and the showing, without opening the video. False where the start fails.
    bool load(frmmain& w);

private:
    QTemporaryDir sandbox_;
    QString video_;
};

}  // namespace framesift::bench
