#include "app/common_dialog.h"

#include <QDateTime>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLocale>
#include <QScreen>
#include <QTreeView>

#include <algorithm>
#include <iterator>

namespace framesift {

namespace {
CommonDialog::Responder& responder() {
    static CommonDialog::Responder r;
    return r;
}
}  // namespace

void CommonDialog::SetResponder(Responder r) { responder() = std::move(r); }

void FitFileDialog(QFileDialog& dlg) {
    // Qt's dialog opens at its size hint with narrow fixed columns: in the detailed
    // view the date column cuts its own title and the dates. Each column gets room
    // for its title and a wide value of its kind; the dialog room for them all
    // beside the side bar of places, within the screen.
    if (auto* view = dlg.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        QHeaderView* header = view->header();
        const QFontMetrics metrics = view->fontMetrics();
        const QLocale locale = QLocale::system();
        const QString widest[] = {
            QString(),
            locale.formattedDataSize(qint64(999.99 * 1024 * 1024)),
            QStringLiteral("jpeg File"),
            locale.toString(QDateTime(QDate(2026, 12, 28), QTime(23, 58, 58)), QLocale::ShortFormat),
        };
        const int cellMargins = 16;
        for (int i = 1; i < header->count() && i < int(std::size(widest)); ++i)
            header->resizeSection(i, std::max({header->sectionSize(i), header->sectionSizeHint(i),
                                               metrics.horizontalAdvance(widest[i]) + cellMargins}));
    }
    QSize size(780, 460);
    if (const QScreen* screen = dlg.screen()) size = size.boundedTo(screen->availableGeometry().size() * 9 / 10);
    dlg.resize(size.expandedTo(dlg.minimumSizeHint()));
}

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
    FitFileDialog(dlg);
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
