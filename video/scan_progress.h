#pragma once
// How far the scan of a whole file for its frame table has come, for whoever
// shows it (the tool's progress line). Scans run only where no quicker table
// serves, and take seconds to minutes on a long film.

#include <functional>

namespace framesift {

// Told each whole percent a scan reaches, on the thread that scans, and 100 once a
// scan that told anything has ended (done, failed or cancelled). Process-wide; null: nobody listens.
using ScanProgress = std::function<void(int percent)>;
void setScanProgress(ScanProgress report);

}  // namespace framesift
