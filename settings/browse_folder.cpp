#include "settings/browse_folder.h"

#include <QDir>
#include <QFileDialog>

namespace framesift {

namespace {
FolderResponder& responder() {
    static FolderResponder r;
    return r;
}
}  // namespace

void SetFolderResponder(FolderResponder r) { responder() = std::move(r); }

void PrepareFolderDialog(QFileDialog& dialog) {
    dialog.setWindowTitle(QStringLiteral("Select a folder"));
    // Qt's own dialog, as for the program's other file dialogs: the same look on
    // every desktop.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    // The user's own top folder, as a picker rooted at the desktop starts there.
    dialog.setDirectory(QDir::homePath());
}

QString BrowseForFolder(QWidget* owner) {
    QFileDialog dialog(owner);
    PrepareFolderDialog(dialog);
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
