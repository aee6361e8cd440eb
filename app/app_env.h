#pragma once
// Facts about the running program that several windows need.

#include <QString>

#include <functional>

namespace framesift {

// Caption of the main window and of every message box that names no other.
QString AppTitle();

// The style and font of every window, whatever the desktop's; the skin builds on them.
void SetProgramLook();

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
