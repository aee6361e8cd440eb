// Moving through the open video: the position slider and the frame step.

#include "app/main_window.h"
#include "video/video_file.h"

#include <QMetaObject>
#include <QSlider>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

using namespace framesift;

int frmmain::SliderTime(int value, int maximum, int duration) {
    if (maximum <= 0) return 0;
    // Divide first: the order decides which side of a half some positions land on.
    // nearbyint rounds halves to the even neighbour (the default rounding mode).
    return int(std::nearbyint(double(value) / maximum * duration));
}

int frmmain::SliderValue(int time, int duration, int maximum) {
    if (duration <= 0) return 0;
    // Past the last frame the time can exceed the duration; the slider takes
    // nothing beyond its range.
    const double v = std::nearbyint(double(time) / duration * maximum);
    return int(std::clamp(v, 0.0, double(maximum)));
}

void frmmain::Slider1_Change() {
    if (!VideoLoaded) return;
    const int v = Slider1->value();
    const int m = Slider1->maximum();
    const int d = VideoFileIn->VideoDuration();
    // Without a duration (a file with sound only) there is no position to go to.
    if (d <= 0) return;
    const int p = SliderTime(v, m, d);
    if (!UpdatingSlider) {
        // The slider's positions are where the user jumps to: the video keeps those
        // frames as it decodes them, so that going back to one needs no decoding.
        std::vector<int> positions(m + 1);
        for (int i = 0; i <= m; ++i) positions[i] = SliderTime(i, m, d);
        VideoFileIn->SetJumpTimes(positions);
        ++sliderSeeks_;
        VideoFileIn->SeekTime(p);
        ShowCurrentFrame();
    }
}

void frmmain::cmdNextFrame_Click() {
    if (!VideoLoaded) return;
    // A position the user chose and the event loop has not sought yet comes first:
    // the step goes on from there, as it would had the seek run at once.
    SeekToUserPosition();
    ShowCurrentFrame();
    // The slider follows the frame without seeking; the guard is lowered again
    // even when reading the frame's time fails, or the slider would never seek again.
    UpdatingSlider = true;
    struct Lower {
        bool& flag;
        ~Lower() { flag = false; }
    } lower{UpdatingSlider};
    const int t = VideoFileIn->CurrentTime();
    const int d = VideoFileIn->VideoDuration();
    const int m = Slider1->maximum();
    Slider1->setValue(SliderValue(t, d, m));
}

// Seeking on a long-GOP HD video costs far more than a key press, a wheel notch or
// a step of the mouse, and a burst of them would seek once each with the window
// frozen meanwhile. So a change the user makes only marks a seek as due; it runs
// once the queued input has been handled, for the position the slider stands on by
// then. Every change the program makes runs Slider1_Change before the statement
// that set it returns, as the handlers that move the slider and then read frames
// rely on.
//
// The slider announces each user action (keys, wheel, clicks, drags) just before
// it sets the value that action leads to; an action that leaves the value as it
// was changes nothing and so marks nothing.
void frmmain::Slider1_Action() { userMove_ = Slider1->sliderPosition() != Slider1->value(); }

void frmmain::Slider1_ValueChanged() {
    if (std::exchange(userMove_, false)) {
        if (!userSeekDue_) {
            userSeekDue_ = true;
            QMetaObject::invokeMethod(
                this, [this] { RunHandler(&frmmain::SeekToUserPosition); }, Qt::QueuedConnection);
        }
        return;
    }
    // A change made now supersedes a seek still due for the user, unless it is the
    // frame step's own, which does not seek.
    if (!UpdatingSlider) userSeekDue_ = false;
    Slider1_Change();
}

void frmmain::SeekToUserPosition() {
    if (std::exchange(userSeekDue_, false)) Slider1_Change();
}
