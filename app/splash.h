#pragma once
// The start-up splash: a picture file of ours shown in a frameless window while the
// main window prepares itself.

#include <QPixmap>
#include <QString>
#include <memory>

class QSplashScreen;

namespace framesift {

class Splash {
public:
    Splash();
    ~Splash();

    // Prepares the splash from a picture file; false when it holds no picture.
    bool LoadSplash(const QString& path);
    // Shows the prepared picture (the number is a display style; 0 is centred on
    // the screen, the only style there is).
    void ShowSplash(int style);
    // Takes the splash away; `fade` is accepted for symmetry, and the splash is
    // gone when this returns either way.
    void CloseSplash(bool fade);

    bool isShown() const;

private:
    QPixmap picture_;
    std::unique_ptr<QSplashScreen> screen_;
};

}  // namespace framesift
