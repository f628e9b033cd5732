// Dialog template 5: the main dialog that holds the graphs. No controls:
// the graph panel adds its children at run time.
#include "resources/resource_data.h"
#include "resources/resources.h"

TqDialogTemplate MainDialogTemplate() {
    TqDialogTemplate t{};
    t.name = MAKEINTRESOURCEA(kMainDialogTemplateId);
    t.x = 0;
    t.y = 0;
    t.widthUnits = 591;
    t.heightUnits = 337;
    t.caption = "Dialog";
    t.fontPoints = 8;
    t.fontFace = "MS Shell Dlg";
    // Pop-up with caption, system menu and sizing border; not visible.
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | DS_SETFONT |
              DS_FIXEDSYS;
    t.exStyle = 0;
    return t;
}
