#include "settings/window/browse_folder.h"

#include "app/common_dialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace framesift {

namespace {
FolderResponder& responder() {
    static FolderResponder r;
    return r;
}
}  // namespace

void SetFolderResponder(FolderResponder r) { responder() = std::move(r); }

void PrepareFolderDialog(QFileDialog& dialog, const QString& start) {
    dialog.setWindowTitle(QStringLiteral("Select a folder"));
    // Qt's own dialog, as for the program's other file dialogs: the same look on
    // every desktop.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    // Where the pictures go now, so that a neighbouring folder is a click away;
    // the user's own top folder when there is none yet or it has gone.
    dialog.setDirectory(!start.isEmpty() && QFileInfo(start).isDir() ? start : QDir::homePath());
    FitFileDialog(dialog);
}

QString BrowseForFolder(QWidget* owner, const QString& start) {
    QFileDialog dialog(owner);
    PrepareFolderDialog(dialog, start);
    QString chosen;
    if (responder())
        chosen = responder()(dialog);
    else if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        chosen = dialog.selectedFiles().constFirst();
    if (chosen.isEmpty()) return {};
    // A name typed with a separator at its end, or doubled ones, comes back as the
    // folder's plain path; the root keeps its one separator.
    return QDir::cleanPath(chosen);
}

}  // namespace framesift
