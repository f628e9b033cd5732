// Registration of the plug-in's resources with the windowing layer.
#include "resources/resources.h"

#include <mutex>

#include "resources/resource_data.h"

void RegisterPlugInResources() {
    static std::mutex lock;
    std::lock_guard<std::mutex> hold(lock);
    // The template and the icon are added, and dropped, together.
    if (LoadIconA(TQ_THIS_MODULE, MAKEINTRESOURCEA(kMainIconGroupId)) != nullptr) return;
    MainIconPixels icon;
    DrawMainIcon(&icon);
    const TqDialogTemplate dialogs[] = {MainDialogTemplate()};
    const TqIconGroup iconGroups[] = {{MAKEINTRESOURCEA(kMainIconGroupId), kMainIconImageCount, icon.images}};
    const TqResourceTable table{dialogs, 1, iconGroups, 1};
    TqAddModuleResources(TQ_THIS_MODULE, &table);   // the layer keeps its own copy
    DestroyMainIcon(&icon);
}
