/*
 * Sends every modal window through one stored handler when one is set, else through the window's
 * own exec loop.
 */
#include "app/modal_window.h"

#include <QDialog>

#include <utility>

namespace framesift {

namespace {
ModalHandler& handler() {
    // A function-local static, so the handler exists at first use, whatever order statics start
    // in.
    static ModalHandler h;
    return h;
}
}  // namespace

void SetModalHandler(ModalHandler h) { handler() = std::move(h); }

void ShowModal(QDialog& window) {
    if (handler()) {
        handler()(window);
        return;
    }
    window.exec();
}

}  // namespace framesift
