// The elements that the skin draws on the main window: "about" and "help".

#include "about/frm_about.h"
#include "app/app_env.h"
#include "app/main_window.h"
#include "app/message_box.h"
#include "app/modal_window.h"
#include "skin/skin.h"
#include "skin/skin_element.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

void frmmain::Skin_ButtonClick(SkinElement* element) {
    // Exact names only: "About" or "HELP" do nothing.
    const QString name = element->ElementName();
    if (name == QLatin1String("about")) {
        // Created afresh for each opening, so it reads the skin file again.
        frmabout about(this);
        try {
            if (!about.Form_Load()) return;
        } catch (const framesift::SkinError& e) {
            framesift::EndForSkinError(this, e);
            return;
        }
        framesift::ShowModal(about);
    } else if (name == QLatin1String("help")) {
        // The desktop's handler for web pages shows it. A missing page: nothing
        // happens. No handler (no xdg-open, say): the user is told where the page
        // is, to open it by hand, rather than left with a button that does nothing.
        const QString page = framesift::ProgramFolder() + QLatin1String("/framesift_help.html");
        if (QFileInfo(page).isFile() && !QDesktopServices::openUrl(QUrl::fromLocalFile(page)))
            framesift::MsgBox(this,
                              QStringLiteral("No program to show web pages could be started.\n\n"
                                             "The help page is %1")
                                  .arg(QDir::toNativeSeparators(page)),
                              framesift::MsgButtons::Ok, framesift::MsgIcon::Information);
    }
}
