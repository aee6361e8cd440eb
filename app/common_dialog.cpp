#include "app/common_dialog.h"

#include <QFileDialog>

namespace framesift {

namespace {
CommonDialog::Responder& responder() {
    static CommonDialog::Responder r;
    return r;
}
}  // namespace

void CommonDialog::SetResponder(Responder r) { responder() = std::move(r); }

QStringList CommonDialog::NameFilters() const {
    QStringList parts = Filter.split(QLatin1Char('|'));
    if (!parts.isEmpty() && parts.last().isEmpty()) parts.removeLast();
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns;
        for (const QString& p : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const QString t = p.trimmed();
            patterns << (t == QLatin1String("*.*") ? QStringLiteral("*") : t);
        }
        filters << parts[i] + QLatin1String(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    return filters;
}

int CommonDialog::FilterNumber(const QString& shown) const {
    const QStringList filters = NameFilters();
    const qsizetype whole = filters.indexOf(shown);
    if (whole >= 0) return int(whole) + 1;
    // The description alone, as the type list shows it: the part before the
    // patterns that NameFilters added in brackets, spaces folded as Qt folds them.
    const QString wanted = shown.simplified();
    for (qsizetype i = 0; i < filters.size(); ++i) {
        const QString& f = filters[i];
        const QString description = f.left(f.lastIndexOf(QLatin1String(" ("))).simplified();
        if (description == wanted) return int(i) + 1;
    }
    return 0;
}

void CommonDialog::Prepare(QFileDialog& dlg, Kind kind) const {
    dlg.setWindowTitle(DialogTitle);
    // Qt's own dialog on every desktop, as the whole program looks the same
    // everywhere; a desktop's dialog may also refuse to hand back a name that is
    // no file.
    dlg.setOption(QFileDialog::DontUseNativeDialog);
    dlg.setAcceptMode(kind == Kind::Open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    // Any name typed comes back, also one that names no file: the caller checks
    // what it gets and refuses in its own words what it cannot use.
    dlg.setFileMode(QFileDialog::AnyFile);
    // The descriptions already name their patterns; showing Qt's copy too would
    // repeat them.
    dlg.setOption(QFileDialog::HideNameFilterDetails);
    const QStringList filters = NameFilters();
    if (!filters.isEmpty()) {
        dlg.setNameFilters(filters);
        if (FilterIndex >= 1 && FilterIndex <= filters.size()) dlg.selectNameFilter(filters[FilterIndex - 1]);
    }
    if (!FileName.isEmpty()) dlg.selectFile(FileName);
}

void CommonDialog::show(Kind kind) {
    bool accepted = false;
    if (responder()) {
        accepted = responder()(*this, kind);
    } else {
        QFileDialog dlg(owner_);
        Prepare(dlg, kind);
        accepted = dlg.exec() == QDialog::Accepted && !dlg.selectedFiles().isEmpty();
        if (accepted) {
            FileName = dlg.selectedFiles().constFirst();
            if (const int i = FilterNumber(dlg.selectedNameFilter())) FilterIndex = i;
        }
    }
    if (!accepted) {
        FileName.clear();
        if (CancelError) throw DialogCancelled();
    }
}

}  // namespace framesift
