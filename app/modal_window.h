#pragma once
// The one way the program shows one of its own windows modally (About, video
// information). Tests install a handler that plays the user in place of the modal
// loop, so no test waits on a real modal window.

#include <functional>

class QDialog;

namespace framesift {

// Shows `window` modally over its owner and returns when it is hidden again.
void ShowModal(QDialog& window);

// Replaces the modal loop: the handler gets the window, not yet shown, and returns
// when the user is done with it. An empty handler restores the real loop.
using ModalHandler = std::function<void(QDialog&)>;
void SetModalHandler(ModalHandler handler);

}  // namespace framesift
