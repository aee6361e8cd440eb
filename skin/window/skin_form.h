#pragma once
// Skinning a whole window: each kind of control takes the look of its own skin
// section (buttons, labels, frames, check boxes, the status bar).

#include <QList>

class QWidget;

namespace framesift {

class Skin;

// Skins `controls` in the order given.
void SkinControls(Skin& skin, const QList<QWidget*>& controls);
// Skins every control of `window`.
void SkinForm(Skin& skin, QWidget* window);

}  // namespace framesift
