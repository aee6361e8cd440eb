// Skinning a window's controls: each kind of control has its own skin section.

#include "app/main_window.h"
#include "skin/skin.h"
#include "skin/skin_label.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QPushButton>
#include <QStatusBar>

namespace {

// The section for a control, or "" for kinds the skin leaves alone (text boxes,
// lists, sliders, plain labels, the preview).
QString sectionFor(QWidget* w) {
    if (qobject_cast<QPushButton*>(w)) return QStringLiteral("Button");
    if (qobject_cast<SkinLabel*>(w)) return QStringLiteral("Label");
    if (qobject_cast<QGroupBox*>(w)) return QStringLiteral("Frame");
    if (qobject_cast<QCheckBox*>(w)) return QStringLiteral("CheckBox");
    if (qobject_cast<QStatusBar*>(w)) return QStringLiteral("Statusbar");
    return {};
}

}  // namespace

void frmmain::SkinForm(QWidget* frm) {
    // The main window knows its controls in design order; another window's are its
    // child widgets. Hidden controls are skinned like the others, so they look right
    // should they ever be shown.
    QList<QWidget*> controls;
    if (auto* main = qobject_cast<frmmain*>(frm))
        controls = main->Controls();
    else
        controls = frm->findChildren<QWidget*>();
    for (QWidget* w : controls) {
        const QString section = sectionFor(w);
        if (!section.isEmpty()) Skin->ApplySkin(w, section);
    }
}
