#pragma once
// What a window busy with long work (an extraction, the opening of a long film)
// drops of the user's input: it was aimed at controls that cannot act before the
// work ends.

#include <QEvent>

namespace framesift {

// Whether `type` is the user's pointer, keys, touch or pen, or a shortcut or menu
// they bring.
inline bool IsUserInput(QEvent::Type type) {
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
        return true;
    default:
        return false;
    }
}

}  // namespace framesift
