#pragma once
// Facts about the running program that several windows need.

#include <QString>

class QFont;

#include <functional>

namespace framesift {

// Caption of the main window and of every message box that names no other.
QString AppTitle();

// The style and font of every window; the skin builds on them. The style is the
// same on every desktop; the font is a narrow sans serif at the desktop's size, as
// far as the fixed layout holds it (ProgramFontPixels). `desktop`: the desktop's
// font; by default the one the platform gave the program before its first call.
void SetProgramLook();
void SetProgramLook(const QFont& desktop);

// The program's font size in pixels for a desktop font of `desktopPixels`: the
// desktop's, within 9 pixels (smaller is hard to read) and 13 (the tallest the
// window's label rows hold, the widest its captions mostly hold; a caption that
// does not fit gets a smaller font of its own: caption_fit.h).
int ProgramFontPixels(int desktopPixels);

// The folder that holds the executable, symbolic links resolved: the splash and
// skin files are looked up there. Tests set another folder; "" restores the default.
QString ProgramFolder();
void SetProgramFolder(const QString& folder);

// The lock file that keeps a second instance from starting: in the user's runtime
// folder unless a test sets another path ("" restores the default).
QString InstanceLockPath();
void SetInstanceLockPath(const QString& path);

// Ends the program from inside a handler, after a failure it cannot go on from: every
// running event loop returns and the program exits with `status`. Tests install a
// handler that records the end instead; an empty one restores the default.
void EndProgram(int status);
void SetEndProgramHandler(std::function<void(int)> handler);

}  // namespace framesift
