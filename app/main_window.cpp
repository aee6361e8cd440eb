#include "app/main_window.h"

#include "app/app_env.h"
#include "app/caption_fit.h"
#include "app/common_dialog.h"
#include "app/instance_lock.h"
#include "app/message_box.h"
#include "app/path_box.h"
#include "app/splash.h"
#include "app/status_bar.h"
#include "app/twips.h"
#include "export/format_tables.h"
#include "export/image_file.h"
#include "skin/window/skin.h"
#include "skin/window/skin_element.h"
#include "skin/window/skin_label.h"
#include "video/video_file.h"
#include "video/window/video_view.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTimer>

#include <algorithm>
#include <utility>
#include <vector>

using namespace framesift;

namespace {

// Qt moves the keyboard focus off a control it disables, to the next control in
// the tab order that takes it. While a busy state or a refusal's message box has
// the buttons locked, that may be a list, such as the Preview Type list, where the
// arrow keys then change its choice. The control that lost the focus so gets it back when it
// is enabled again, unless the user has put the focus somewhere else meanwhile.
class FocusReturn : public QObject {
public:
    explicit FocusReturn(QWidget* window) : QObject(window), window_(window) {
        connect(qApp, &QApplication::focusChanged, this, &FocusReturn::moved);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::EnabledChange && watched == owner_ && owner_->isEnabled()) {
            QWidget* owner = owner_;
            QWidget* standIn = standIn_;
            forget();
            // The focus of the window, also while a message box has the keyboard:
            // the window gives it back when it is active again.
            if (window_->focusWidget() == standIn && owner->isVisible()) owner->setFocus(Qt::OtherFocusReason);
        }
        return false;
    }

private:
    void moved(QWidget* old, QWidget* now) {
        if (old && !old->isEnabled() && window_->isAncestorOf(old)) {
            // Moved off a control being disabled. Moved on again, as the locks go
            // one by one, it still belongs to the first.
            if (!owner_ || old != standIn_) {
                forget();
                owner_ = old;
                owner_->installEventFilter(this);
            }
            standIn_ = now;
        } else if (owner_ && now && now != standIn_ && window_->isAncestorOf(now)) {
            forget();  // the user chose where the focus goes
        }
    }
    void forget() {
        if (owner_) owner_->removeEventFilter(this);
        owner_ = nullptr;
        standIn_ = nullptr;
    }

    QWidget* window_;
    QPointer<QWidget> owner_;    // the control that lost the focus to its disabling
    QPointer<QWidget> standIn_;  // where Qt put the focus meanwhile
};

// The controls that take the keyboard focus by Tab, in the order the eye reads the
// window: rows from top to bottom, each row from left to right. A control belongs
// to the row of the control above it when its middle lies within that control's
// height, so a check box set a few pixels higher than its list still reads first.
QList<QWidget*> ScreenOrder(QWidget* window, const QList<QWidget*>& controls) {
    struct Placed {
        QWidget* control;
        QRect rect;  // in window coordinates
    };
    std::vector<Placed> placed;
    for (QWidget* c : controls)
        if (c->focusPolicy() & Qt::TabFocus) placed.push_back({c, QRect(c->mapTo(window, QPoint()), c->size())});
    std::stable_sort(placed.begin(), placed.end(),
                     [](const Placed& a, const Placed& b) { return a.rect.center().y() < b.rect.center().y(); });
    QList<QWidget*> order;
    for (auto row = placed.begin(); row != placed.end();) {
        auto end = row + 1;
        while (end != placed.end() && end->rect.center().y() <= row->rect.bottom()) ++end;
        std::stable_sort(row, end, [](const Placed& a, const Placed& b) { return a.rect.left() < b.rect.left(); });
        for (auto it = row; it != end; ++it) order << it->control;
        row = end;
    }
    return order;
}

// Enter and Return press the focused button, as Space does. A plain push button
// outside a dialog ignores them; making the buttons auto-default would also change
// how the style draws them, so the window's buttons get this filter instead.
class EnterPresses : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
        if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
        auto* button = static_cast<QPushButton*>(watched);
        // A held key presses once, as a held Space does.
        if (!key->isAutoRepeat() && button->isVisible() && button->isEnabled()) button->click();
        return true;
    }
};

}  // namespace

template <typename Control, typename Event>
void frmmain::Connect(Control* control, Event event, void (frmmain::*handler)(), OnError onError) {
    connect(control, event, this, [this, handler, onError] { RunHandler(handler, onError); });
}

frmmain::frmmain(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("frmmain"));
    OpenVideo = [](const std::string& path, const std::atomic<bool>& cancel, ScanProgress progress) {
        auto video = std::make_unique<VideoFile>();
        video->OpenFile(path, &cancel, std::move(progress));
        return video;
    };
    setWindowTitle(AppTitle());
    // Lets the skin's window section paint the background of this plain widget.
    setAttribute(Qt::WA_StyledBackground);
    // The designed client area. The window system draws its frame around it.
    setFixedSize(DesignedSize());

    // The frames keep 16 pixels from the window's right edge as from its left; the
    // controls inside them moved in to match, and the interval list and folder box
    // a little to the right, clear of the colon of the caption before them.

    // Creates a control in design order: named, placed, remembered for skinning.
    auto add = [this](auto* w, const char* name, int l, int t, int wd, int h) {
        w->setObjectName(QLatin1String(name));
        w->setGeometry(px(l), px(t), px(wd), px(h));
        controls_ << w;
        return w;
    };
    auto button = [&](QWidget* in, const char* name, const char* text, int l, int t, int wd, int h) {
        return add(new QPushButton(QString::fromUtf8(text), in), name, l, t, wd, h);
    };
    auto label = [&](QWidget* in, const char* name, const char* text, int l, int t, int wd, int h) {
        return add(new SkinLabel(QString::fromUtf8(text), in), name, l, t, wd, h);
    };
    auto list = [&](QWidget* in, const char* name, const QStringList& items, int l, int t, int wd, int h) {
        auto* c = add(new QComboBox(in), name, l, t, wd, h);
        c->addItems(items);
        c->setCurrentIndex(-1);  // no entry chosen until someone chooses one
        return c;
    };

    Frame3 = add(new QGroupBox(QStringLiteral("File Information"), this), "Frame3", 240, 930, 6105, 795);
    Splash = std::make_unique<framesift::Splash>();
    Skin = new framesift::Skin(this);
    Skin->setObjectName(QStringLiteral("Skin"));
    LabelFrameHeight = label(Frame3, "LabelFrameHeight", "Frame Height:", 4380, 375, 1650, 255);
    LabelFrameWidth = label(Frame3, "LabelFrameWidth", "Frame Width:", 2280, 375, 2175, 255);
    LabelFrameCount = label(Frame3, "LabelFrameCount", "Frame Count:", 240, 375, 1815, 255);
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(50);
    StatusBar = add(new StatusBarControl(this), "StatusBar", 0, 8460, 6585, 285);
    FrameInputFile = add(new QGroupBox(QStringLiteral("Input Video File:"), this), "FrameInputFile",
                         210, 150, 6135, 795);
    CommonDialog = std::make_unique<framesift::CommonDialog>(this);
    cmdFile = button(FrameInputFile, "cmdFile", "   Browse", 4650, 240, 1335, 410);
    txtFile = add(new PathBox(FrameInputFile), "txtFile", 180, 230, 4395, 350);
    txtFile->setEnabled(false);
    FrameView = add(new QGroupBox(this), "FrameView", 240, 1650, 6105, 6825);
    cmdNextFrame = button(FrameView, "cmdNextFrame", "Next Frame", 150, 6555, 1305, 435);
    cmdNextFrame->setVisible(false);
    cmdSavePictureAs = button(FrameView, "cmdSavePictureAs", "Save Frame To File ", 1185, 5865, 2025, 435);
    Command5 = button(FrameView, "Command5", " video information", 2355, 6375, 1695, 435);
    Command3 = button(FrameView, "Command3", "Extract all frames", 3420, 5895, 1455, 435);
    Command2 = button(FrameView, "Command2", "Browse", 4695, 4560, 1335, 410);
    cmdstop = button(FrameView, "cmdstop", "stop playing or saving ", 4155, 5175, 1815, 435);
    play = button(FrameView, "play", "play", 480, 5175, 1455, 435);
    VideoView1 = add(new VideoView(FrameView), "VideoView1", 60, 795, 5985, 2460);
    SkinLabel4 = label(FrameView, "SkinLabel4", "output format:", 3240, 240, 1215, 255);
    SkinLabel2 = label(FrameView, "SkinLabel2", "output folder :", 1080, 4575, 1215, 375);
    SkinLabel1 = label(FrameView, "SkinLabel1", "save an image after each :", 480, 4215, 1995, 375);
    QStringList formats;
    for (PictureFormat f : kFolderFormats) formats << QString::fromUtf8(formatRow(f).listText);
    cmbFormat = list(FrameView, "cmbFormat", formats, 4440, 240, 1455, 315);
    Timer2 = new QTimer(FrameView);
    Timer2->setObjectName(QStringLiteral("Timer2"));
    Timer2->setInterval(200);
    txtOutPath = add(new PathBox(FrameView), "txtOutPath", 2520, 4575, 2100, 375);
    Command1 = button(FrameView, "Command1", "play and save per frames", 2040, 5175, 2055, 435);
    Command1->setEnabled(false);
    Check1 = add(new QCheckBox(QStringLiteral("Check1"), FrameView), "Check1", 210, 4185, 255, 300);
    Combo1 = list(FrameView, "Combo1", {"10 frames", "20 frames             ", "30 frames"},
                  2520, 4215, 2100, 315);
    ComboVideoSize = list(FrameView, "ComboVideoSize",
                          {"0  Shrink To Fit", "1", "2", "3", "4", "5", "6", "7"},
                          1560, 240, 1485, 315);
    Slider1 = add(new QSlider(Qt::Horizontal, FrameView), "Slider1", 105, 3600, 5895, 330);
    Slider1->setRange(0, 100);
    Command4 = button(FrameView, "Command4", "Command4", 4560, 3960, 855, 375);
    Command4->setVisible(false);
    Frame1 = add(new QGroupBox(FrameView), "Frame1", 240, 4905, 5805, 855);
    SkinLabel3 = label(FrameView, "SkinLabel3", "Preview Type:", 180, 255, 1335, 255);

    // An earlier control lies above a later one where they overlap (the frame
    // behind the playback buttons); Qt stacks the other way round.
    for (QWidget* w : controls_) w->lower();

    // Cancelling the open dialog and any failure while opening end the handler
    // quietly: the refusals that deserve words have given them already.
    Connect(cmdFile, &QPushButton::clicked, &frmmain::cmdFile_Click, OnError::EndQuietly);
    Connect(ComboVideoSize, &QComboBox::currentIndexChanged, &frmmain::ComboVideoSize_Click);
    Connect(cmbFormat, &QComboBox::currentIndexChanged, &frmmain::cmbFormat_Click);
    Connect(Combo1, &QComboBox::currentIndexChanged, &frmmain::Combo1_Click);
    Connect(txtOutPath, &QLineEdit::textChanged, &frmmain::txtOutPath_Change);
    Connect(Slider1, &QSlider::actionTriggered, &frmmain::Slider1_Action);
    Connect(Slider1, &QSlider::valueChanged, &frmmain::Slider1_ValueChanged);
    Connect(cmdNextFrame, &QPushButton::clicked, &frmmain::cmdNextFrame_Click);
    Connect(play, &QPushButton::clicked, &frmmain::play_Click);
    Connect(cmdstop, &QPushButton::clicked, &frmmain::cmdstop_Click);
    Connect(Timer1, &QTimer::timeout, &frmmain::Timer1_Timer);
    Connect(Command5, &QPushButton::clicked, &frmmain::Command5_Click);
    Connect(Check1, &QCheckBox::toggled, &frmmain::Check1_Click);
    Connect(Command2, &QPushButton::clicked, &frmmain::Command2_Click);
    Connect(Command3, &QPushButton::clicked, &frmmain::Command3_Click);
    Connect(Command4, &QPushButton::clicked, &frmmain::Command4_Click);
    Connect(Command1, &QPushButton::clicked, &frmmain::Command1_Click);
    Connect(Timer2, &QTimer::timeout, &frmmain::Timer2_Timer);
    // The handler tells of a failed write itself; a cancel says nothing.
    Connect(cmdSavePictureAs, &QPushButton::clicked, &frmmain::cmdSavePictureAs_Click, OnError::EndQuietly);
    connect(Skin, &framesift::Skin::ButtonClick, this,
            [this](SkinElement* element) { RunHandler([this, element] { Skin_ButtonClick(element); }); });

    new FocusReturn(this);

    // The two hidden buttons are the program's own; Enter never presses them.
    auto* enter = new EnterPresses(this);
    for (QWidget* w : std::as_const(controls_))
        if (auto* b = qobject_cast<QPushButton*>(w); b && b != cmdNextFrame && b != Command4) b->installEventFilter(enter);

    // A video file dropped from a file manager opens as through "   Browse". The
    // path boxes are never edited, so they take no drops of their own.
    setAcceptDrops(true);
    txtFile->setAcceptDrops(false);
    txtOutPath->setAcceptDrops(false);

    // What the controls with terse captions do.
    const std::pair<QWidget*, const char*> tips[] = {
        {cmdFile, "Choose the video file to open (or drop one on the window)"},
        {Command2, "Choose the output folder; each video's pictures go into a folder named after it"},
        {ComboVideoSize, "How the preview shows the frame:\n0 shrink to fit, 1 fit the view, 2 stretch, "
                         "3 fill the view,\n4 actual size, 5 half, 6 double, 7 quarter size"},
        {Combo1, "While playing, save a picture every this many frames"},
        {Command1, "Play the video and save a picture every chosen number of frames into the output folder"},
        {Check1, "Save pictures at an interval while playing"},
    };
    for (const auto& [control, tip] : tips) control->setToolTip(QString::fromUtf8(tip));

    // The path boxes stay disabled, so they cannot be scrolled: PathBox shows the
    // end of a long path and the whole path as the tool tip.
}

frmmain::~frmmain() { WaitForCancelledOpenings(); }

QSize frmmain::DesignedSize() { return {px(6585), px(8745)}; }

bool frmmain::Form_Load() {
    // One instance at a time: a second start ends here, showing nothing.
    instanceLock_ = std::make_unique<InstanceLock>(InstanceLockPath());
    if (!instanceLock_->tryLock()) {
        instanceLock_.reset();
        return false;
    }
    cmdstop->setEnabled(true);
    // Without its splash picture the installation is incomplete; say so and end.
    const QString splashFile = ProgramFolder() + QLatin1String("/Load.spl");
    if (!QFileInfo(splashFile).isFile()) {
        MsgBox(this, QStringLiteral("Can't load skin file"), MsgButtons::Ok);
        instanceLock_.reset();
        return false;
    }
    Splash->LoadSplash(splashFile);
    Timer2->stop();
    Timer1->stop();
    Splash->ShowSplash(0);
    // Let the splash draw itself before the work below keeps the event loop busy.
    for (int i = 0; i < 14; ++i) QCoreApplication::processEvents();

    Skin->LoadSkin(ProgramFolder() + QLatin1String("/zel.skn"));
    Skin->ApplySkin(this, QStringLiteral("Main Form"));
    SkinForm(this);
    // At the desktop's font size, or in a wider face than the one the window was
    // laid out for, a caption may need a smaller font of its own.
    FitCaptions(this);
    // The status line runs under the skin's elements at the bar's right end. Its
    // font is the largest that keeps a long line (an hour in, a seven-digit frame
    // number) clear of them, chosen once: the line changes with every frame.
    int statusRoom = StatusBar->width();
    for (SkinElement* e : findChildren<SkinElement*>())
        if (!e->isHidden() && e->geometry().intersects(StatusBar->geometry()))
            statusRoom = std::min(statusRoom, e->x() - StatusBar->x());
    const QString longest = FrameStatus(3599999, 9999999);
    QFont status = font();
    for (int size = QFontInfo(status).pixelSize(); size >= kSmallestCaptionPixels; --size) {
        status.setPixelSize(size);
        // The text's padding in the bar, and a gap before the first element.
        if (8 + QFontMetrics(status).horizontalAdvance(longest) < statusRoom) break;
    }
    StatusBar->setFont(status);
    // Tab walks the controls as they lie on the screen, not in the order they were
    // made: worked out from where they are once the skin has placed its elements,
    // so it follows any change of layout or skin.
    QList<QWidget*> placed = controls_;
    for (SkinElement* e : findChildren<SkinElement*>()) placed << e;
    const QList<QWidget*> tabOrder = ScreenOrder(this, placed);
    for (qsizetype i = 1; i < tabOrder.size(); ++i) setTabOrder(tabOrder[i - 1], tabOrder[i]);
    // The stored choices. A format the list does not know (only a hand-edited store
    // holds one) falls back to the first entry. The interval is kept but not shown:
    // the list starts with no entry chosen.
    LoadExportSettings();
    int format = 0;
    for (int i = 0; i < cmbFormat->count(); ++i)
        if (cmbFormat->itemText(i).compare(FormatSetting, Qt::CaseInsensitive) == 0) {
            format = i;
            break;
        }
    cmbFormat->setCurrentIndex(format);
    txtOutPath->setText(OutputFolderSetting);

    Timer2->stop();
    Combo1->setEnabled(false);
    txtOutPath->setEnabled(false);
    Command1->setEnabled(false);

    VideoFileIn = std::make_unique<VideoFile>();
    ImageFile1 = std::make_unique<ImageFile>();
    // Choosing the entry sets the preview's size mode through its handler.
    ComboVideoSize->setCurrentIndex(1);
    VideoLoaded = false;
    UpdatingSlider = false;
    NextCaptureFrame = 1;

    Splash->CloseSplash(false);

    if (const QScreen* screen = this->screen()) {
        const QRect avail = screen->availableGeometry();
        move(avail.center() - QPoint(width() / 2, height() / 2));
    }
    loaded_ = true;
    return true;
}

void frmmain::Form_Unload() {
    SaveExportSettings();
    if (VideoLoaded) {
        VideoLoaded = false;
        VideoFileIn->CloseFile();
    }
    VideoFileIn.reset();
    ImageFile1.reset();
    WaitForCancelledOpenings();
}

void frmmain::closeEvent(QCloseEvent* event) {
    // A start that ended early never loaded the settings: storing would replace the
    // user's settings by empty texts.
    if (loaded_) {
        loaded_ = false;
        try {
            Form_Unload();
        } catch (const std::exception& e) {
            MsgBox(this, QString::fromUtf8(e.what()), MsgButtons::Ok, MsgIcon::Critical);
        }
    }
    event->accept();
}

void frmmain::RunHandler(void (frmmain::*handler)(), OnError onError) {
    RunHandler([this, handler] { (this->*handler)(); }, onError);
}

void frmmain::RunHandler(const std::function<void()>& handler, OnError onError) {
    std::optional<QString> what;
    ++handlerDepth_;
    try {
        handler();
    } catch (const std::exception& e) {
        what = QString::fromUtf8(e.what());
    }
    --handlerDepth_;
    if (what && onError == OnError::Tell) {
        Timer1->stop();
        Timer2->stop();
    }
    if (what && !failure_) failure_ = *what;
    // The box runs its own event loop; a failure inside it (a seek still queued)
    // is not worth a second box.
    if (reportingFailure_) {
        failure_.reset();
        return;
    }
    // A handler run from inside another (the slider moved by play or stop) leaves
    // the telling to the outer one, which may meet the same fault again.
    if (handlerDepth_ > 0 || !failure_) return;
    const QString text = *std::exchange(failure_, std::nullopt);
    if (onError == OnError::EndQuietly) return;
    reportingFailure_ = true;
    MsgBox(this, QStringLiteral("The video could not be read.\n\n") + text, MsgButtons::Ok, MsgIcon::Critical);
    reportingFailure_ = false;
}

QList<QWidget*> frmmain::Members(Group group) const {
    switch (group) {
    case Group::Actions:
        return {cmbFormat, cmdFile, Command2, Command1, Command3, play, cmdstop, cmdNextFrame, cmdSavePictureAs,
                Command5};
    case Group::ActionsButCapture: {
        QList<QWidget*> controls = Members(Group::Actions);
        controls.removeOne(Command1);
        return controls;
    }
    case Group::CaptureChoice:
        return {Combo1, Command1};
    case Group::ExtractionLocks:
        return {cmdstop, cmdFile, cmdNextFrame, cmdSavePictureAs, Command5, cmbFormat};
    case Group::ExtractionWriting:
        return {Command1, Command2, play};
    case Group::SavingLocks:
        return {cmdstop, cmdFile, Command2, play};
    case Group::CaptureLocks: {
        QList<QWidget*> controls = Members(Group::Actions);
        controls.removeOne(cmdstop);
        return controls << Combo1 << Check1;
    }
    }
    return {};
}

void frmmain::SetEnabled(Group group, bool enabled) {
    for (QWidget* w : Members(group)) w->setEnabled(enabled);
}

void frmmain::SetControlsEnabled(const bool& enabled) { SetEnabled(Group::Actions, enabled); }
