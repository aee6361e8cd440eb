#pragma once
// The preview: shows one frame, sized by one of eight modes.

#include <QImage>
#include <QWidget>

namespace framesift {

class VideoFrame;

class VideoView : public QWidget {
    Q_OBJECT
public:
    enum Mode {
        ShrinkToFit = 0,  // aspect kept, made smaller to fit, never larger
        Fit = 1,          // aspect kept, made to fit, larger too
        Stretch = 2,      // fills the view, aspect lost
        FillCrop = 3,     // aspect kept, covers the view, the overhang cut off
        ActualSize = 4,   // one picture pixel a screen pixel, centred
        HalfSize = 5,
        DoubleSize = 6,
        QuarterSize = 7,
    };

    explicit VideoView(QWidget* parent = nullptr);

    int SizeMode() const { return mode_; }
    // 0..7; other numbers are ignored.
    void setSizeMode(int mode);

    // Converts the frame to upright RGB (colour matrix, range and rotation as the
    // frame says) straight into the picture shown, and shows it. An empty frame
    // empties the view.
    void DrawFrame(const VideoFrame& frame);
    void Clear();

    bool hasPicture() const { return !picture_.isNull(); }
    const QImage& picture() const { return picture_; }

    // Where a picture of `picture` size lands in a view of `view` size; centred in
    // every mode. May reach beyond the view (fill and crop, the fixed sizes).
    static QRect TargetRect(QSize picture, QSize view, int mode);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage picture_;
    int mode_ = Fit;
};

}  // namespace framesift
