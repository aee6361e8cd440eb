// The main window's information button: opens the video information window on the
// file named in the input box.

#include "app/main_window.h"
#include "app/modal_window.h"
#include "skin/window/skin.h"
#include "video/window/frm_video_info.h"

#include <QLineEdit>

void frmmain::Command5_Click() {
    if (txtFile->text().isEmpty()) return;
    if (!VideoInfoWindow) {
        auto* window = new frmVideoInfo(this, *Skin, txtFile);
        try {
            window->Form_Load();
        } catch (const framesift::SkinError& e) {
            delete window;
            framesift::EndForSkinError(this, e);
            return;
        }
        VideoInfoWindow = window;
    }
    VideoInfoWindow->OpenedByButton();
    framesift::ShowModal(*VideoInfoWindow);
}
