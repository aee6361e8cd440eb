// Skinning a window's controls: each kind of control has its own skin section.

#include "skin/window/skin_form.h"

#include "skin/window/skin.h"
#include "skin/window/skin_label.h"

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

namespace framesift {

void SkinControls(Skin& skin, const QList<QWidget*>& controls) {
    for (QWidget* w : controls) {
        const QString section = sectionFor(w);
        if (!section.isEmpty()) skin.ApplySkin(w, section);
    }
}

// Hidden controls are skinned like the others, so they look right should they
// ever be shown.
void SkinForm(Skin& skin, QWidget* window) { SkinControls(skin, window->findChildren<QWidget*>()); }

}  // namespace framesift
