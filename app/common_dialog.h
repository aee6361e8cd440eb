#pragma once
// The open and save dialogs of a window, as one object whose settings stay between
// uses (the chosen filter above all). Tests install a responder that answers in
// place of the user, so no test ever waits on a real modal dialog.

#include <QString>
#include <QStringList>
#include <functional>
#include <stdexcept>

class QFileDialog;
class QWidget;

namespace framesift {

// Thrown by ShowOpen/ShowSave when the user cancels and CancelError is set.
class DialogCancelled : public std::runtime_error {
public:
    DialogCancelled() : std::runtime_error("Cancel was selected.") {}
};

// Gives one of the program's file dialogs its opening size: wide enough that the
// detailed view shows every column (name, size, type, date) whole, within the
// screen the dialog opens on.
void FitFileDialog(QFileDialog& dlg);

class CommonDialog {
public:
    enum class Kind { Open, Save };

    explicit CommonDialog(QWidget* owner) : owner_(owner) {}

    QString FileName;     // in: proposed name; out: the chosen path ("" on cancel)
    QString DialogTitle;
    bool CancelError = false;
    // Pairs of description and patterns, each followed by '|':
    // "Text files (*.txt)|*.txt|All files|*.*|". Patterns are separated by ';'.
    QString Filter;
    int FilterIndex = 1;  // 1-based; the user's choice is kept for the next use

    void ShowOpen() { show(Kind::Open); }
    void ShowSave() { show(Kind::Save); }

    // The filters as the file dialog takes them: "Description (pattern pattern)".
    // "*.*" becomes "*", since file names here need not have an extension.
    QStringList NameFilters() const;
    // The number (from 1) of the filter that Qt's dialog names `shown` once the user
    // has chosen it, 0 for none. With the details hidden the dialog may give the
    // description alone rather than the whole filter; either is found.
    int FilterNumber(const QString& shown) const;

    // Gives Qt's file dialog these settings for a dialog of `kind`, as ShowOpen and
    // ShowSave do before they run it.
    void Prepare(QFileDialog& dlg, Kind kind) const;

    // The responder gets the dialog with its settings, may set FileName and
    // FilterIndex, and returns false for a cancel. An empty one restores the real dialog.
    using Responder = std::function<bool(CommonDialog&, Kind)>;
    static void SetResponder(Responder responder);

private:
    void show(Kind kind);
    QWidget* owner_;
};

}  // namespace framesift
