#include "video/window/frm_video_info.h"

#include "app/app_env.h"
#include "app/caption_fit.h"
#include "app/message_box.h"
#include "app/twips.h"
#include "skin/window/skin.h"
#include "skin/window/skin_form.h"
#include "video/fact_table.h"
#include "video/video_facts.h"
#include "video/video_file.h"

#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>

#include <algorithm>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

using namespace framesift;

namespace {

// One box of the window: the fact it shows (its label and unit come with the
// fact), where the box is kept and where it sits.
struct Box {
    const FactRow* fact;
    QLineEdit* frmVideoInfo::*box;
    const char* name;
    int row;
    int column;  // 0 left, 1 right, kBoth across both columns
};
constexpr int kBoth = -1;

constexpr Box kAttributeBoxes[] = {
    {&factRow("HasAudio"), &frmVideoInfo::txtHasAudio, "txtHasAudio", 0, 0},
    {&factRow("HasVideo"), &frmVideoInfo::txtHasVideo, "txtHasVideo", 0, 1},
};

constexpr Box kVideoBoxes[] = {
    {&factRow("VideoFormatString"), &frmVideoInfo::txtVideoFormatString, "txtVideoFormatString", 3, kBoth},
    {&factRow("VideoDuration"), &frmVideoInfo::txtVideoDuration, "txtVideoDuration", 0, 0},
    {&factRow("VideoBitRate"), &frmVideoInfo::txtRate, "txtRate", 0, 1},
    {&factRow("FrameRate"), &frmVideoInfo::txtFrameRate, "txtFrameRate", 2, 1},
    {&factRow("FrameCount"), &frmVideoInfo::txtCount, "txtCount", 2, 0},
    {&factRow("FrameWidth"), &frmVideoInfo::txtWidth, "txtWidth", 1, 0},
    {&factRow("FrameHeight"), &frmVideoInfo::txtHeight, "txtHeight", 1, 1},
};

constexpr Box kAudioBoxes[] = {
    {&factRow("AudioFormatString"), &frmVideoInfo::txtFormatString, "txtFormatString", 3, kBoth},
    {&factRow("AudioDuration"), &frmVideoInfo::txtAudioDuration, "txtAudioDuration", 0, 0},
    {&factRow("AudioBitRate"), &frmVideoInfo::txtBitRate, "txtBitRate", 2, 1},
    {&factRow("AudioFrequency"), &frmVideoInfo::txtFrequency, "txtFrequency", 1, 0},
    {&factRow("AudioSamplesCount"), &frmVideoInfo::txtSamplesCount, "txtSamplesCount", 2, 0},
    {&factRow("AudioChannels"), &frmVideoInfo::txtChannels, "txtChannels", 1, 1},
    {&factRow("AudioFormatTag"), &frmVideoInfo::txtFormatTag, "txtFormatTag", 0, 1},
};

constexpr std::span<const Box> kGroups[] = {kAttributeBoxes, kVideoBoxes, kAudioBoxes};

// Each group shows the facts of its own part of the file, each under a label.
template <std::size_t N>
constexpr bool boxesOf(const Box (&boxes)[N], FactTrack track) {
    for (const Box& b : boxes)
        if (b.fact->track != track || b.fact->label.empty()) return false;
    return true;
}
static_assert(boxesOf(kAttributeBoxes, FactTrack::File));
static_assert(boxesOf(kVideoBoxes, FactTrack::Video));
static_assert(boxesOf(kAudioBoxes, FactTrack::Audio));

QString utf8(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// A fact's value as its box shows it: flags as True or False, numbers in the
// user's locale.
QString boxText(const FactValue& value) {
    struct Text {
        QString operator()(bool b) const { return b ? QStringLiteral("True") : QStringLiteral("False"); }
        QString operator()(long long n) const { return QString::number(n); }
        QString operator()(double v) const { return frmVideoInfo::FrameRateText(v); }
        QString operator()(const std::string& s) const { return QString::fromStdString(s); }
    };
    return std::visit(Text{}, value);
}

// The layout, in pixels at 96 dots per inch. Each group holds two columns of a label,
// a box and a unit; the codec name's box spans both.
constexpr int kMargin = 8;
constexpr int kGroupWidth = 442;
constexpr int kGroupTop = 20;  // first row, below the group's title
constexpr int kRowPitch = 27;
constexpr int kBoxHeight = 21;
struct Column {
    int label, labelWidth, box, boxWidth, unit, unitWidth;
};
constexpr Column kColumns[2] = {{10, 84, 96, 104, 203, 26}, {234, 70, 306, 96, 405, 30}};
constexpr int groupHeight(int rows) { return kGroupTop + rows * kRowPitch + 4; }

}  // namespace

frmVideoInfo::frmVideoInfo(QWidget* owner, Skin& skin, const QLineEdit* inputBox)
    : QDialog(owner), skin_(skin), inputBox_(inputBox) {
    setObjectName(QStringLiteral("frmVideoInfo"));
    setWindowTitle(QStringLiteral("video information"));
    setAttribute(Qt::WA_StyledBackground);

    auto group = [this](const char* name, const char* title, int top, int rows) {
        auto* g = new QGroupBox(QString::fromUtf8(title), this);
        g->setObjectName(QLatin1String(name));
        g->setGeometry(kMargin, top, kGroupWidth, groupHeight(rows));
        return g;
    };
    // A label, its box and its unit, in this order, so that Tab walks the boxes row by row.
    auto box = [](QGroupBox* in, const Box& place) {
        const int y = kGroupTop + place.row * kRowPitch;
        const Column& c = kColumns[place.column == kBoth ? 0 : place.column];
        auto* l = new QLabel(utf8(place.fact->label), in);
        l->setGeometry(c.label, y, c.labelWidth, kBoxHeight);
        auto* b = new QLineEdit(in);
        b->setObjectName(QLatin1String(place.name));
        b->setReadOnly(true);
        const int width = place.column == kBoth ? kColumns[1].box + kColumns[1].boxWidth - c.box : c.boxWidth;
        b->setGeometry(c.box, y, width, kBoxHeight);
        l->setBuddy(b);
        if (!place.fact->unit.empty()) {
            auto* u = new QLabel(utf8(place.fact->unit), in);
            u->setGeometry(c.unit, y, c.unitWidth, kBoxHeight);
        }
        return b;
    };
    // A group's boxes by their place, row by row.
    auto boxes = [&](QGroupBox* in, const auto& places) {
        std::vector<const Box*> byPlace;
        for (const Box& b : places) byPlace.push_back(&b);
        std::ranges::sort(byPlace, [](const Box* a, const Box* b) {
            return std::pair(a->row, a->column) < std::pair(b->row, b->column);
        });
        for (const Box* b : byPlace) this->*(b->box) = box(in, *b);
    };

    int top = kMargin;
    FrameAttributes = group("FrameAttributes", "Attributes", top, 1);
    boxes(FrameAttributes, kAttributeBoxes);
    top += groupHeight(1) + kMargin;
    FrameVideo = group("FrameVideo", "Video", top, 4);
    boxes(FrameVideo, kVideoBoxes);
    top += groupHeight(4) + kMargin;
    FrameAudio = group("FrameAudio", "Audio", top, 4);
    boxes(FrameAudio, kAudioBoxes);
    top += groupHeight(4) + 10;

    cmdClose = new QPushButton(QStringLiteral("&Close"), this);
    cmdClose->setObjectName(QStringLiteral("cmdClose"));
    cmdClose->setGeometry((px(6870) - px(1335)) / 2, top, px(1335), px(410));
    cmdClose->setDefault(true);
    setFixedHeight(top + px(410) + 10);
    connect(cmdClose, &QPushButton::clicked, this, &frmVideoInfo::cmdClose_Click);
}

frmVideoInfo::~frmVideoInfo() = default;

void frmVideoInfo::Form_Load() {
    setFixedWidth(px(6870));
    skin_.LoadSkin(ProgramFolder() + QLatin1String("/zel.skn"));
    skin_.ApplySkin(this, QStringLiteral("videoinfo"));
    SkinForm(skin_, this);
    // Captions too wide for their place in the desktop's font get a smaller one.
    FitCaptions(this);
}

void frmVideoInfo::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Enter or Space closes; the boxes are there to be read.
    cmdClose->setFocus();
    // Once the window is up, so that it is drawn before the engine works.
    QMetaObject::invokeMethod(this, &frmVideoInfo::Form_Activate, Qt::QueuedConnection);
}

void frmVideoInfo::Form_Activate() {
    if (!fillPending_ || !isVisible()) return;
    fillPending_ = false;
    FillVideoInfo(inputBox_->text());
}

void frmVideoInfo::FillVideoInfo(const QString& path) {
    QCoreApplication::processEvents();
    VideoInfo = std::make_unique<VideoFile>();
    try {
        VideoInfo->OpenFile(path.toStdString());
        const VideoFacts& facts = VideoInfo->Facts();
        // A track the file lacks has no facts: "False" in its Has box, and its
        // boxes are left as they were.
        for (const std::span<const Box> places : kGroups)
            for (const Box& b : places)
                if (const std::optional<FactValue> value = b.fact->read(facts))
                    (this->*(b.box))->setText(boxText(*value));
        VideoInfo->CloseFile();
    } catch (const std::exception& e) {
        VideoInfo->CloseFile();
        // Values of an earlier file would pass for this one's.
        for (QLineEdit* b : findChildren<QLineEdit*>()) b->clear();
        MsgBox(this, QStringLiteral("The video information could not be read.\n\n") + QString::fromUtf8(e.what()),
               MsgButtons::Ok, MsgIcon::Critical);
    }
}

void frmVideoInfo::cmdClose_Click() { hide(); }

QString frmVideoInfo::FrameRateText(double rate) {
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    return locale.toString(rate, 'g', 15);
}
