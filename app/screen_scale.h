#pragma once
// The scale the windows are drawn at. The main window has a fixed layout; at the
// desktop's scale it may be taller than the screen (a 200 % desktop on a
// 1920x1080 screen), its title bar and lower controls out of reach. The program
// then draws at the largest whole or half step below the desktop's at which the
// window fits.

#include <QSize>

namespace framesift {

// The scale to draw at, for a desktop that asks for `desktopScale` (device pixels
// per logical pixel), a screen whose free area is `available` device pixels, a
// window of `window` logical pixels and the window manager's frame of `frame`
// device pixels: `desktopScale` where the window fits; else the largest multiple
// of 0.5 below it that fits; never below 1 (nor above `desktopScale`), where the
// text would be too small to read.
double FittingScale(double desktopScale, QSize available, QSize window, QSize frame);

// The room a window manager's frame takes, in device pixels: borders and a title
// bar, with a margin for the larger themes.
inline constexpr QSize kFrameAllowance{16, 48};

// Before the application object exists: looks at the primary screen and, where
// the main window would not fit it, lowers the scale through QT_SCALE_FACTOR for
// the application made next.
void FitScaleToScreen(int& argc, char** argv);

}  // namespace framesift
