#include "video/window/video_view.h"

#include "video/frame.h"

#include <QPainter>

#include <cmath>
#include <new>

namespace framesift {

namespace {
// RGB32 is what the painter draws fastest, scaled most of all (several times
// faster than 24-bit pixels). The conversion writes it directly where its bytes
// are blue, green, red, 255.
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
constexpr QImage::Format kImageFormat = QImage::Format_RGB32;
constexpr PixelLayout kPixelLayout = PixelLayout::Bgrx32;
#else
constexpr QImage::Format kImageFormat = QImage::Format_RGB888;
constexpr PixelLayout kPixelLayout = PixelLayout::Rgb24;
#endif
}  // namespace

VideoView::VideoView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void VideoView::setSizeMode(int mode) {
    if (mode < ShrinkToFit || mode > QuarterSize || mode == mode_) return;
    mode_ = mode;
    update();
}

void VideoView::DrawFrame(const VideoFrame& frame) {
    if (frame.empty()) {
        Clear();
        return;
    }
    // Converted straight into the image's own rows, which are kept from frame to
    // frame while the size stays: a fresh block each time costs its page faults.
    const QSize size(frame.width(), frame.height());
    if (picture_.size() != size) picture_ = QImage(size, kImageFormat);
    if (picture_.isNull()) throw std::bad_alloc();
    frame.toPixels(picture_.bits(), picture_.bytesPerLine(), kPixelLayout);
    update();
}

void VideoView::Clear() {
    picture_ = QImage();
    update();
}

QRect VideoView::TargetRect(QSize picture, QSize view, int mode) {
    const double pw = picture.width(), ph = picture.height();
    const double vw = view.width(), vh = view.height();
    if (pw <= 0 || ph <= 0) return {};
    double scale = 1.0;
    switch (mode) {
    case ShrinkToFit: scale = std::min({1.0, vw / pw, vh / ph}); break;
    case Fit: scale = std::min(vw / pw, vh / ph); break;
    case Stretch: return QRect(QPoint(0, 0), view);
    case FillCrop: scale = std::max(vw / pw, vh / ph); break;
    case ActualSize: scale = 1.0; break;
    case HalfSize: scale = 0.5; break;
    case DoubleSize: scale = 2.0; break;
    case QuarterSize: scale = 0.25; break;
    default: return {};
    }
    const int w = std::max(1, int(std::lround(pw * scale)));
    const int h = std::max(1, int(std::lround(ph * scale)));
    // Integer halves so that a picture the size of the view lands exactly on it.
    return QRect((view.width() - w) / 2, (view.height() - h) / 2, w, h);
}

void VideoView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (picture_.isNull()) return;
    const QRect target = TargetRect(picture_.size(), size(), mode_);
    if (target.size() != picture_.size()) p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, picture_);
}

}  // namespace framesift
