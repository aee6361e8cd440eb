#pragma once
// The folder picker behind the output folder's "Browse" button. Tests install a
// responder that answers in place of the user, so no test waits on a real dialog.

#include <QString>
#include <functional>

class QFileDialog;
class QWidget;

namespace framesift {

// Shows a folder picker titled "Select a folder", modal over `owner`, that offers
// folders only and starts in `start` when that folder exists, else in the user's
// home. Returns the chosen folder's full path without a trailing separator (the
// root stays "/"), or "" when the user cancels.
QString BrowseForFolder(QWidget* owner, const QString& start = {});

// Gives Qt's file dialog the picker's settings, as BrowseForFolder does before it
// shows the dialog.
void PrepareFolderDialog(QFileDialog& dialog, const QString& start = {});

// The responder gets the prepared dialog in place of the user and returns the
// folder the user picks, as the dialog would give it, or "" for a cancel. An empty
// one restores the real dialog.
using FolderResponder = std::function<QString(QFileDialog&)>;
void SetFolderResponder(FolderResponder responder);

}  // namespace framesift
