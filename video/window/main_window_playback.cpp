// Playback: the frame step run from a fast timer until the user stops it.

#include "app/main_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QSlider>
#include <QTimer>

void frmmain::play_Click() {
    Check1->setEnabled(false);
    Timer2->stop();
    Timer1->setInterval(5);
    Timer1->start();
    SetEnabled(Group::CaptureChoice, false);
    if (Slider1->value() == 100) {
        // At the end: rewind. A stop pressed since the last start still stands, so
        // the first tick then ends playback and only a second press plays.
        Slider1->setValue(0);
    } else {
        StopRequested = false;
        SetEnabled(Group::ActionsButCapture, true);
    }
}

// One frame a tick, nothing read ahead: the preview converts the frame at once and
// its repaints merge, so a tick that overruns the interval delays the next tick
// instead of piling frames up.
void frmmain::Timer1_Timer() {
    if (StopRequested) {
        Slider1->setValue(0);
        Timer1->stop();
        return;
    }
    cmdNextFrame_Click();
}

// Puts the buttons back into their idle state and asks the running timers to end;
// each timer ends itself at its next tick.
void frmmain::cmdstop_Click() {
    SetEnabled(Group::ActionsButCapture, true);
    SetEnabled(Group::CaptureChoice, Check1->isChecked());
    StopRequested = true;
    Check1->setEnabled(true);
    Slider1->setValue(0);
}
