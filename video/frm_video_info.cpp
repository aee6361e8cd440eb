/*
 * Builds a read-only dialog of a video file's properties and fills it from a VideoFile. The
 * Attributes, Video and Audio groups are laid out at fixed pixel positions; the two track groups
 * come from the kVideoFields and kAudioFields tables, whose entries name the member box, its
 * labels, its place and the function that reads its value. Showing the dialog focuses Close and
 * queues Form_Activate, which fills the boxes from the path in the owner's txtFile box, but only
 * while a fill is pending. FillVideoInfo opens the file, fills the boxes of each track it has, and
 * closes it; on an exception it clears every box and shows the message.
 */
#include "video/frm_video_info.h"

#include "app/app_env.h"
#include "app/main_window.h"
#include "app/message_box.h"
#include "app/twips.h"
#include "skin/skin.h"
#include "video/video_file.h"

#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>

#include <algorithm>
#include <span>
#include <vector>

using namespace framesift;

namespace {

// One box of the Video or Audio group: where it sits, its labels, and the engine
// value it shows. Listed in the order the boxes are filled.
struct Field {
    // The dialog member that receives the created box: track stores through it and FillVideoInfo
    // reads through it, so one table serves both.
    QLineEdit* frmVideoInfo::*box;
    const char* name;
    const char* label;
    const char* unit;  // "" for none
    int row;
    int column;  // 0 left, 1 right, kBoth across both columns
    // Called only when the file has the track; its text goes into the box as it is.
    QString (*value)(const VideoFile&);
};
// Never a column index, so box can tell it apart; there it takes column 0's label and stretches
// the box to column 1's right edge.
constexpr int kBoth = -1;

QString number(int n) { return QString::number(n); }
QString text(const std::string& s) { return QString::fromStdString(s); }

// The list order is the fill order only: track sorts by place before creating boxes, so entries
// may be listed in any order.
const Field kVideoFields[] = {
    {&frmVideoInfo::txtVideoFormatString, "txtVideoFormatString", "Codec name:", "", 3, kBoth,
     [](const VideoFile& v) { return text(v.VideoFormatString()); }},
    {&frmVideoInfo::txtVideoDuration, "txtVideoDuration", "Duration", "ms", 0, 0,
     [](const VideoFile& v) { return number(v.VideoDuration()); }},
    {&frmVideoInfo::txtRate, "txtRate", "Bit Rate:", "", 0, 1,
     [](const VideoFile& v) { return number(v.VideoBitRate()); }},
    {&frmVideoInfo::txtFrameRate, "txtFrameRate", "Frame Rate:", "", 2, 1,
     [](const VideoFile& v) { return frmVideoInfo::FrameRateText(v.FrameRate()); }},
    {&frmVideoInfo::txtCount, "txtCount", "Frame Count:", "", 2, 0,
     [](const VideoFile& v) { return number(v.FrameCount()); }},
    {&frmVideoInfo::txtWidth, "txtWidth", "Width:", "", 1, 0, [](const VideoFile& v) { return number(v.FrameWidth()); }},
    {&frmVideoInfo::txtHeight, "txtHeight", "Height:", "", 1, 1,
     [](const VideoFile& v) { return number(v.FrameHeight()); }},
};

const Field kAudioFields[] = {
    {&frmVideoInfo::txtFormatString, "txtFormatString", "Codec name:", "", 3, kBoth,
     [](const VideoFile& v) { return text(v.AudioFormatString()); }},
    {&frmVideoInfo::txtAudioDuration, "txtAudioDuration", "Duration", "ms", 0, 0,
     [](const VideoFile& v) { return number(v.AudioDuration()); }},
    {&frmVideoInfo::txtBitRate, "txtBitRate", "BitRate:", "kbps", 2, 1,
     [](const VideoFile& v) { return number(v.AudioBitRate()); }},
    {&frmVideoInfo::txtFrequency, "txtFrequency", "Frequency:", "Hz", 1, 0,
     [](const VideoFile& v) { return number(v.AudioFrequency()); }},
    {&frmVideoInfo::txtSamplesCount, "txtSamplesCount", "Samples Count:", "", 2, 0,
     [](const VideoFile& v) { return number(v.AudioSamplesCount()); }},
    {&frmVideoInfo::txtChannels, "txtChannels", "Channels:", "", 1, 1,
     [](const VideoFile& v) { return number(v.AudioChannels()); }},
    {&frmVideoInfo::txtFormatTag, "txtFormatTag", "FormatTag:", "", 0, 1,
     [](const VideoFile& v) { return number(v.AudioFormatTag()); }},
};

// The layout, in pixels at 96 dots per inch. Each group holds two columns of a label,
// a box and a unit; the codec name's box spans both.
constexpr int kMargin = 8;
constexpr int kGroupWidth = 442;
constexpr int kGroupTop = 20;  // first row, below the group's title
constexpr int kRowPitch = 27;
constexpr int kBoxHeight = 21;
// Left edges and widths within a group: the label, then the box, then the unit.
struct Column {
    int label, labelWidth, box, boxWidth, unit, unitWidth;
};
constexpr Column kColumns[2] = {{10, 84, 96, 104, 203, 26}, {234, 70, 306, 96, 405, 30}};
// For example, 1 row gives 20 + 27 + 4 = 51 and 4 rows give 20 + 108 + 4 = 132.
constexpr int groupHeight(int rows) { return kGroupTop + rows * kRowPitch + 4; }

}  // namespace

frmVideoInfo::frmVideoInfo(frmmain& owner) : QDialog(&owner), owner_(owner) {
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
        const Column& c = kColumns[column == kBoth ? 0 : column];
        auto* l = new QLabel(QString::fromUtf8(label), in);
        l->setGeometry(c.label, y, c.labelWidth, kBoxHeight);
        auto* b = new QLineEdit(in);
        b->setObjectName(QLatin1String(name));
        b->setReadOnly(true);
        // For a codec box: 306 + 96 - 96 = 306 pixels, from column 0's box to column 1's right
        // edge.
        const int width = column == kBoth ? kColumns[1].box + kColumns[1].boxWidth - c.box : c.boxWidth;
        b->setGeometry(c.box, y, width, kBoxHeight);
        l->setBuddy(b);
        // An empty unit string makes no unit label.
        if (*unit) {
            auto* u = new QLabel(QString::fromUtf8(unit), in);
            u->setGeometry(c.unit, y, c.unitWidth, kBoxHeight);
        }
        return b;
    };
    auto track = [&](QGroupBox* in, std::span<const Field> fields) {
        std::vector<const Field*> byPlace;
        for (const Field& f : fields) byPlace.push_back(&f);
        // Creation order is tab order, so sorting by (row, column) makes Tab go left, then right,
        // row by row.
        std::ranges::sort(byPlace, [](const Field* a, const Field* b) {
            return std::pair(a->row, a->column) < std::pair(b->row, b->column);
        });
        for (const Field* f : byPlace) this->*(f->box) = box(in, f->name, f->label, f->unit, f->row, f->column);
    };

    // Tops come out at 8 for Attributes, 8 + 51 + 8 = 67 for Video and 67 + 132 + 8 = 207 for
    // Audio; the button's top is 207 + 132 + 10 = 349.
    int top = kMargin;
    FrameAttributes = group("FrameAttributes", "Attributes", top, 1);
    txtHasAudio = box(FrameAttributes, "txtHasAudio", "Has Audio:", "", 0, 0);
    txtHasVideo = box(FrameAttributes, "txtHasVideo", "Has Video:", "", 0, 1);
    top += groupHeight(1) + kMargin;
    FrameVideo = group("FrameVideo", "Video", top, 4);
    track(FrameVideo, kVideoFields);
    top += groupHeight(4) + kMargin;
    FrameAudio = group("FrameAudio", "Audio", top, 4);
    track(FrameAudio, kAudioFields);
    top += groupHeight(4) + 10;

    cmdClose = new QPushButton(QStringLiteral("&Close"), this);
    cmdClose->setObjectName(QStringLiteral("cmdClose"));
    // Centred within px(6870), the width Form_Load fixes.
    cmdClose->setGeometry((px(6870) - px(1335)) / 2, top, px(1335), px(410));
    cmdClose->setDefault(true);
    // The height fits the button plus a 10-pixel margin below it.
    setFixedHeight(top + px(410) + 10);
    connect(cmdClose, &QPushButton::clicked, this, &frmVideoInfo::cmdClose_Click);
}

frmVideoInfo::~frmVideoInfo() = default;

void frmVideoInfo::Form_Load() {
    setFixedWidth(px(6870));
    owner_.Skin->LoadSkin(ProgramFolder() + QLatin1String("/zel.skn"));
    owner_.Skin->ApplySkin(this, QStringLiteral("videoinfo"));
    owner_.SkinForm(this);
}

void frmVideoInfo::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Enter or Space closes; the boxes are there to be read.
    cmdClose->setFocus();
    // Once the window is up, so that it is drawn before the engine works.
    QMetaObject::invokeMethod(this, &frmVideoInfo::Form_Activate, Qt::QueuedConnection);
}

void frmVideoInfo::Form_Activate() {
    // When the dialog was hidden before the queued call ran, fillPending_ stays set, so the next
    // show still fills.
    if (!fillPending_ || !isVisible()) return;
    fillPending_ = false;
    FillVideoInfo(owner_.txtFile->text());
}

void frmVideoInfo::FillVideoInfo(const QString& path) {
    // Lets waiting paint events run before the engine blocks the thread.
    QCoreApplication::processEvents();
    // A fresh VideoFile for each fill, so nothing carries over from the last file.
    VideoInfo = std::make_unique<VideoFile>();
    // A track the file lacks shows "False" and leaves its boxes as they were.
    auto fill = [this](std::span<const Field> fields, bool present, QLineEdit* has) {
        if (present)
            for (const Field& f : fields) (this->*(f.box))->setText(f.value(*VideoInfo));
        has->setText(present ? QStringLiteral("True") : QStringLiteral("False"));
    };
    try {
        VideoInfo->OpenFile(path.toStdString());
        fill(kVideoFields, VideoInfo->HasVideo(), txtHasVideo);
        fill(kAudioFields, VideoInfo->HasAudio(), txtHasAudio);
        // Both the normal path and the error path close the file.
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
    // Uses the default locale's decimal separator without grouping, so 1000 shows as "1000" and
    // not "1,000"; up to 15 significant digits.
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    return locale.toString(rate, 'g', 15);
}
