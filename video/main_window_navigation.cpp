// Moving through the open video: the position slider and the frame step.

#include "app/main_window.h"
#include "video/video_file.h"

#include <QMetaObject>
#include <QSlider>

#include <algorithm>
#include <cmath>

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
        VideoFileIn->SeekTime(p);
        ShowCurrentFrame();
    }
}

void frmmain::cmdNextFrame_Click() {
    if (!VideoLoaded) return;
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

// Every change of the slider's value runs Slider1_Change before the statement that
// set it returns, except while the user drags the handle: a drag delivers a change
// for every step of the mouse, and seeking on a long-GOP HD video costs far more
// than a step. Those changes only mark a seek as due; it runs once the queued input
// is handled, for the position the handle stands on by then.
void frmmain::Slider1_ValueChanged() {
    if (Slider1->isSliderDown() && !UpdatingSlider) {
        if (!dragSeekPending_) {
            dragSeekPending_ = true;
            QMetaObject::invokeMethod(this, &frmmain::SeekToDraggedPosition, Qt::QueuedConnection);
        }
        return;
    }
    // A change made now supersedes a seek still due from a drag, unless it is the
    // frame step's own, which does not seek.
    if (!UpdatingSlider) dragSeekPending_ = false;
    RunHandler([this] { Slider1_Change(); });
}

void frmmain::SeekToDraggedPosition() {
    if (!dragSeekPending_) return;
    dragSeekPending_ = false;
    RunHandler([this] { Slider1_Change(); });
}
