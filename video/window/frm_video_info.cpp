/*
 * Builds the video information window from two field tables and fills it from a VideoFile opened
 * just for the reading. Each table entry serves both jobs: the constructor creates a labelled
 * read-only box through its member pointer and places it by row and column, and FillVideoInfo
 * writes the track's fact into that same box through its value function. The order of calls
 * matters: the constructor makes the widgets, Form_Load fixes the width and applies the skin, and
 * showEvent queues Form_Activate, which fills the window only when OpenedByButton has set the
 * pending flag.
 */
#include "video/window/frm_video_info.h"

#include "app/app_env.h"
#include "app/message_box.h"
#include "app/twips.h"
#include "skin/window/skin.h"
#include "skin/window/skin_form.h"
#include "video/video_facts.h"
#include "video/video_file.h"

#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>

#include <algorithm>
#include <type_traits>
#include <utility>
#include <vector>

using namespace framesift;

namespace {

// One box of the Video or Audio group: where it sits, its labels, and the fact of
// the track it shows. Listed in the order the boxes are filled.
template <typename Track>
struct Field {
    // The member of the window the box is stored in; the constructor assigns the new box through
    // it, and FillVideoInfo later writes its text through it.
    QLineEdit* frmVideoInfo::*box;
    const char* name;
    const char* label;
    const char* unit;  // "" for none
    int row;
    int column;  // 0 left, 1 right, kBoth across both columns
    // Turns the track's fact into the box's text; FillVideoInfo calls it only when the track is
    // present.
    QString (*value)(const Track&);
};
constexpr int kBoth = -1;
using Video = VideoFacts::Video;
using Audio = VideoFacts::Audio;

QString number(int n) { return QString::number(n); }
QString text(const std::string& s) { return QString::fromStdString(s); }

// Rows 0 to 3 match the four rows the constructor gives the Video group; the constructor sorts a
// copy of the table by place, so the order here only sets the order in which boxes are filled.
const Field<Video> kVideoFields[] = {
    {&frmVideoInfo::txtVideoFormatString, "txtVideoFormatString", "Codec name:", "", 3, kBoth,
     [](const Video& v) { return text(v.codec); }},
    {&frmVideoInfo::txtVideoDuration, "txtVideoDuration", "Duration", "ms", 0, 0,
     [](const Video& v) { return number(v.durationMs); }},
    {&frmVideoInfo::txtRate, "txtRate", "Bit Rate:", "", 0, 1, [](const Video& v) { return number(v.bitRate); }},
    {&frmVideoInfo::txtFrameRate, "txtFrameRate", "Frame Rate:", "", 2, 1,
     [](const Video& v) { return frmVideoInfo::FrameRateText(v.frameRate); }},
    {&frmVideoInfo::txtCount, "txtCount", "Frame Count:", "", 2, 0,
     [](const Video& v) { return number(v.frameCount); }},
    {&frmVideoInfo::txtWidth, "txtWidth", "Width:", "", 1, 0, [](const Video& v) { return number(v.width); }},
    {&frmVideoInfo::txtHeight, "txtHeight", "Height:", "", 1, 1, [](const Video& v) { return number(v.height); }},
};

const Field<Audio> kAudioFields[] = {
    {&frmVideoInfo::txtFormatString, "txtFormatString", "Codec name:", "", 3, kBoth,
     [](const Audio& a) { return text(a.codec); }},
    {&frmVideoInfo::txtAudioDuration, "txtAudioDuration", "Duration", "ms", 0, 0,
     [](const Audio& a) { return number(a.durationMs); }},
    {&frmVideoInfo::txtBitRate, "txtBitRate", "BitRate:", "kbps", 2, 1,
     [](const Audio& a) { return number(a.bitRateKbps); }},
    {&frmVideoInfo::txtFrequency, "txtFrequency", "Frequency:", "Hz", 1, 0,
     [](const Audio& a) { return number(a.sampleRate); }},
    {&frmVideoInfo::txtSamplesCount, "txtSamplesCount", "Samples Count:", "", 2, 0,
     [](const Audio& a) { return number(a.samplesCount); }},
    {&frmVideoInfo::txtChannels, "txtChannels", "Channels:", "", 1, 1,
     [](const Audio& a) { return number(a.channels); }},
    {&frmVideoInfo::txtFormatTag, "txtFormatTag", "FormatTag:", "", 0, 1,
     [](const Audio& a) { return number(a.formatTag); }},
};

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
// The left column's box starts at 96 and is 104 wide, so it ends at 200, just before its unit
// label at 203.
constexpr Column kColumns[2] = {{10, 84, 96, 104, 203, 26}, {234, 70, 306, 96, 405, 30}};
// For example, the four-row groups come to 20 + 4 * 27 + 4 = 132 pixels, and the one-row
// Attributes group to 51.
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
    auto box = [](QGroupBox* in, const char* name, const char* label, const char* unit, int row, int column) {
        const int y = kGroupTop + row * kRowPitch;
        // A box that spans both columns starts at the left column's label and box.
        const Column& c = kColumns[column == kBoth ? 0 : column];
        auto* l = new QLabel(QString::fromUtf8(label), in);
        l->setGeometry(c.label, y, c.labelWidth, kBoxHeight);
        auto* b = new QLineEdit(in);
        b->setObjectName(QLatin1String(name));
        b->setReadOnly(true);
        // A spanning box runs from the left box's start to the right box's end: 306 + 96 - 96 =
        // 306 pixels wide.
        const int width = column == kBoth ? kColumns[1].box + kColumns[1].boxWidth - c.box : c.boxWidth;
        b->setGeometry(c.box, y, width, kBoxHeight);
        l->setBuddy(b);
        if (*unit) {
            auto* u = new QLabel(QString::fromUtf8(unit), in);
            u->setGeometry(c.unit, y, c.unitWidth, kBoxHeight);
        }
        return b;
    };
    auto track = [&](QGroupBox* in, const auto& fields) {
        // The tables are left untouched; pointers to their entries are sorted instead, so boxes
        // are created row by row and left to right. kBoth is -1, so on a shared row it would sort
        // before column 0.
        std::vector<const std::remove_cvref_t<decltype(fields[0])>*> byPlace;
        for (const auto& f : fields) byPlace.push_back(&f);
        std::ranges::sort(byPlace, [](const auto* a, const auto* b) {
            return std::pair(a->row, a->column) < std::pair(b->row, b->column);
        });
        // Stores each new box in the window member the entry points at, so that fill can find it
        // later.
        for (const auto* f : byPlace) this->*(f->box) = box(in, f->name, f->label, f->unit, f->row, f->column);
    };

    int top = kMargin;
    FrameAttributes = group("FrameAttributes", "Attributes", top, 1);
    txtHasAudio = box(FrameAttributes, "txtHasAudio", "Has Audio:", "", 0, 0);
    txtHasVideo = box(FrameAttributes, "txtHasVideo", "Has Video:", "", 0, 1);
    // Each group starts below the previous one plus a margin: the Video group's top is 8 + 51 + 8
    // = 67.
    top += groupHeight(1) + kMargin;
    FrameVideo = group("FrameVideo", "Video", top, 4);
    track(FrameVideo, kVideoFields);
    top += groupHeight(4) + kMargin;
    FrameAudio = group("FrameAudio", "Audio", top, 4);
    track(FrameAudio, kAudioFields);
    top += groupHeight(4) + 10;

    cmdClose = new QPushButton(QStringLiteral("&Close"), this);
    cmdClose->setObjectName(QStringLiteral("cmdClose"));
    // Centres the button across the width that Form_Load fixes with the same px(6870).
    cmdClose->setGeometry((px(6870) - px(1335)) / 2, top, px(1335), px(410));
    cmdClose->setDefault(true);
    // The height follows the accumulated top, so adding rows to a group moves the button and grows
    // the window.
    setFixedHeight(top + px(410) + 10);
    connect(cmdClose, &QPushButton::clicked, this, &frmVideoInfo::cmdClose_Click);
}

frmVideoInfo::~frmVideoInfo() = default;

void frmVideoInfo::Form_Load() {
    setFixedWidth(px(6870));
    skin_.LoadSkin(ProgramFolder() + QLatin1String("/zel.skn"));
    skin_.ApplySkin(this, QStringLiteral("videoinfo"));
    SkinForm(skin_, this);
}

void frmVideoInfo::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Enter or Space closes; the boxes are there to be read.
    cmdClose->setFocus();
    // Once the window is up, so that it is drawn before the engine works.
    QMetaObject::invokeMethod(this, &frmVideoInfo::Form_Activate, Qt::QueuedConnection);
}

void frmVideoInfo::Form_Activate() {
    // The queued call can arrive after the window has been hidden, and later activations come
    // without a button press. The flag is cleared before filling, so a message box raised during
    // the fill cannot set off a second one.
    if (!fillPending_ || !isVisible()) return;
    fillPending_ = false;
    FillVideoInfo(inputBox_->text());
}

void frmVideoInfo::FillVideoInfo(const QString& path) {
    // Lets the window finish drawing before OpenFile blocks, since indexing a long video takes a
    // while.
    QCoreApplication::processEvents();
    // A fresh object for each reading, with the default frame-cache budget.
    VideoInfo = std::make_unique<VideoFile>();
    // A track the file lacks shows "False" and leaves its boxes as they were.
    auto fill = [this](const auto& fields, const auto& track, QLineEdit* has) {
        // The track is an optional; an absent one leaves its boxes holding their earlier text.
        if (track)
            for (const auto& f : fields) (this->*(f.box))->setText(f.value(*track));
        has->setText(track ? QStringLiteral("True") : QStringLiteral("False"));
    };
    try {
        VideoInfo->OpenFile(path.toStdString());
        const VideoFacts& facts = VideoInfo->Facts();
        fill(kVideoFields, facts.video, txtHasVideo);
        fill(kAudioFields, facts.audio, txtHasAudio);
        // Closing lets the file go while the window stays open; the VideoFile object itself
        // remains until the next reading replaces it.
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
    // With 'g' and 15 digits, 25.0 shows as "25" and 29.97 as "29.97". Without this option, a rate
    // of 1000 could show as "1,000" in some locales.
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    return locale.toString(rate, 'g', 15);
}
