#include "app/splash.h"

#include <QSplashScreen>

namespace framesift {

Splash::Splash() = default;
Splash::~Splash() = default;

bool Splash::LoadSplash(const QString& path) {
    // The file carries its own picture format; its name says nothing about it.
    picture_ = QPixmap(path, nullptr);
    return !picture_.isNull();
}

void Splash::ShowSplash(int /*style*/) {
    if (picture_.isNull()) return;
    screen_ = std::make_unique<QSplashScreen>(picture_);
    screen_->show();
    screen_->repaint();
}

void Splash::CloseSplash(bool /*fade*/) {
    if (screen_) screen_->close();
    screen_.reset();
}

bool Splash::isShown() const { return screen_ && screen_->isVisible(); }

}  // namespace framesift
