#include "app/screen_scale.h"

#include "app/main_window.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <vector>

namespace framesift {

double FittingScale(double desktopScale, QSize available, QSize window, QSize frame) {
    auto fits = [&](double s) {
        return std::ceil(window.width() * s) + frame.width() <= available.width() &&
               std::ceil(window.height() * s) + frame.height() <= available.height();
    };
    if (desktopScale <= 1.0 || fits(desktopScale)) return desktopScale;
    double s = std::floor(desktopScale * 2.0) / 2.0;
    if (s == desktopScale) s -= 0.5;
    while (s > 1.0 && !fits(s)) s -= 0.5;
    return std::max(s, 1.0);
}

void FitScaleToScreen(int& argc, char** argv) {
    double desktop = 0, fit = 0;
    {
        // A short-lived application of its own: Qt settles the scale when its
        // application object starts, from the screens and the environment.
        // It takes the Qt options out of the arguments it is given, which the real
        // application must still see: it gets a copy.
        std::vector<char*> args(argv, argv + argc);
        args.push_back(nullptr);
        int count = argc;
        QGuiApplication probe(count, args.data());
        const QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen) return;
        desktop = screen->devicePixelRatio();
        const QSize available = (QSizeF(screen->availableGeometry().size()) * desktop).toSize();
        fit = FittingScale(desktop, available, frmmain::DesignedSize(), kFrameAllowance);
    }
    if (fit == desktop) return;
    // QT_SCALE_FACTOR multiplies the screens' own factors.
    bool set = false;
    double user = qEnvironmentVariable("QT_SCALE_FACTOR").toDouble(&set);
    if (!set || user <= 0) user = 1.0;
    qputenv("QT_SCALE_FACTOR", QByteArray::number(user * fit / desktop, 'g', 6));
}

}  // namespace framesift
