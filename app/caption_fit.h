#pragma once
// Captions that fit their controls whatever the font. The windows have a fixed
// layout, laid out for one narrow face; the desktop's font size and whichever face
// fontconfig falls back to (where that face is not installed) can make a caption
// wider than its control, which then cuts it ("xtract all frames"). Such a control
// gets a smaller font of its own, a pixel at a time, until its caption fits.

class QWidget;

namespace framesift {

// The smallest font a caption is shrunk to, in pixels.
inline constexpr int kSmallestCaptionPixels = 7;

// Whether `control`'s caption fits its room in its font now: the text of a push
// button within its contents, each line of a label within it (and the lines one
// above the other within its height), a group's title with the room its frame
// takes, a skin element's caption and picture, a word-wrapped label's lines within
// its height. Controls of other kinds always fit.
bool CaptionFits(const QWidget* control);

// Gives `control` its inherited font again, then a smaller one while its caption
// does not fit.
void FitCaption(QWidget* control);

// FitCaption for `window` and every control in it; after skinning, which may
// change fonts and paddings.
void FitCaptions(QWidget* window);

}  // namespace framesift
