// Resources of modules: the dialog templates and icon groups each module
// adds for itself, LoadIconA and the icon images. The layer keeps its own
// copy of every record and pixel, so a module's memory is never read after
// TqAddModuleResources returns.
#include <strings.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core.h"

namespace tqwin {
namespace {

constexpr uintptr_t kLargestNumberName = 0xFFFF;
constexpr int32_t kLargestIconSide = 256;

// A name may be a small number carried in the pointer itself. Null passes this test as number 0,
// which IsValidName rejects.
bool IsNumberName(LPCSTR name) { return reinterpret_cast<uintptr_t>(name) <= kLargestNumberName; }

// The number test comes before name[0] is read, as a number is not an address that can be read.
bool IsValidName(LPCSTR name) { return name != nullptr && (IsNumberName(name) || name[0] != '\0'); }

// A name as stored: a number, or a text when `number` is 0.
struct ResourceName {
    uintptr_t number = 0;
    std::string text;
};

// Expects a name that passed IsValidName: number 0 marks a text, so a null name would be stored as
// an empty text.
ResourceName StoredName(LPCSTR name) {
    if (IsNumberName(name)) return ResourceName{reinterpret_cast<uintptr_t>(name), {}};
    return ResourceName{0, name};
}

// Numbers match only numbers, and texts match without regard to case: "Main" finds "MAIN", but the
// text "7" does not find the number 7.
bool Matches(const ResourceName& stored, LPCSTR name) {
    if (IsNumberName(name)) return stored.number == reinterpret_cast<uintptr_t>(name);
    return stored.number == 0 && strcasecmp(stored.text.c_str(), name) == 0;
}

struct StoredDialog {
    uintptr_t module = 0;
    ResourceName name;
    DialogTemplateCopy dialog;
};

// `images` holds raw pointers into `pixels`, so those buffers must not be resized after
// CopyIconGroup fills them, and a plain copy of the record would still point into the first one's
// buffers.
struct StoredIconGroup {
    uintptr_t module = 0;
    ResourceName name;
    uintptr_t handle = 0;
    std::vector<std::vector<uint32_t>> pixels;   // one buffer per image
    TqIconImages images{};                       // pointing into `pixels`
};

// `lock` guards both lists. Icon groups sit behind unique_ptr, so a record keeps its address when
// the list grows.
struct Registry {
    std::mutex lock;
    std::vector<StoredDialog> dialogs;
    std::vector<std::unique_ptr<StoredIconGroup>> iconGroups;
};

Registry& R() {
    static Registry* registry = new Registry;   // outlives every module
    return *registry;
}

bool IsValidDialog(const TqDialogTemplate& t) {
    return IsValidName(t.name) && t.widthUnits >= 0 && t.heightUnits >= 0 && t.fontPoints > 0 &&
           t.fontFace != nullptr && t.fontFace[0] != '\0';
}

// The image count is limited to kTqMaxIconImages before the loop, and CopyIconGroup relies on that
// when it fills the images by index.
bool IsValidIconGroup(const TqIconGroup& g) {
    if (!IsValidName(g.name) || g.imageCount < 1 || g.imageCount > kTqMaxIconImages || g.images == nullptr) {
        return false;
    }
    for (int32_t i = 0; i < g.imageCount; ++i) {
        const TqIconImage& image = g.images[i];
        if (image.pixels == nullptr || image.width < 1 || image.height < 1 || image.width > kLargestIconSide ||
            image.height > kLargestIconSide) {
            return false;
        }
    }
    return true;
}

template <typename Record>
bool NameRepeatsEarlier(const Record* records, int32_t index) {
    // Called only after the record at `index` has passed its own check, and earlier records passed
    // theirs in earlier rounds, so every name read here is valid.
    const ResourceName name = StoredName(records[index].name);
    for (int32_t j = 0; j < index; ++j) {
        if (Matches(name, records[j].name)) return true;
    }
    return false;
}

// Checks the whole table before anything is copied, so one bad or repeated record rejects all of
// it. A null list is accepted when its count is 0.
bool IsValidTable(const TqResourceTable& table) {
    if (table.dialogCount < 0 || table.iconGroupCount < 0) return false;
    if ((table.dialogCount > 0 && table.dialogs == nullptr) ||
        (table.iconGroupCount > 0 && table.iconGroups == nullptr)) {
        return false;
    }
    for (int32_t i = 0; i < table.dialogCount; ++i) {
        if (!IsValidDialog(table.dialogs[i]) || NameRepeatsEarlier(table.dialogs, i)) return false;
    }
    for (int32_t i = 0; i < table.iconGroupCount; ++i) {
        if (!IsValidIconGroup(table.iconGroups[i]) || NameRepeatsEarlier(table.iconGroups, i)) return false;
    }
    return true;
}

StoredDialog CopyDialog(uintptr_t module, const TqDialogTemplate& t) {
    StoredDialog stored;
    stored.module = module;
    stored.name = StoredName(t.name);
    stored.dialog.x = t.x;
    stored.dialog.y = t.y;
    stored.dialog.widthUnits = t.widthUnits;
    stored.dialog.heightUnits = t.heightUnits;
    // A missing caption is allowed and becomes empty text; the font face was already required by
    // IsValidDialog.
    stored.dialog.caption = t.caption != nullptr ? t.caption : "";
    stored.dialog.fontPoints = t.fontPoints;
    stored.dialog.fontFace = t.fontFace;
    stored.dialog.style = t.style;
    stored.dialog.exStyle = t.exStyle;
    return stored;
}

std::unique_ptr<StoredIconGroup> CopyIconGroup(uintptr_t module, const TqIconGroup& g) {
    auto stored = std::make_unique<StoredIconGroup>();
    stored->module = module;
    stored->name = StoredName(g.name);
    stored->handle = NewHandle();
    // Smallest first; images of equal area keep the table's order.
    std::vector<TqIconImage> order(g.images, g.images + g.imageCount);
    // Sorted by area in 64 bits: 16x16 (256) comes before 32x32 (1024), while 16x32 and 32x16 are
    // equal and stay in table order.
    std::stable_sort(order.begin(), order.end(), [](const TqIconImage& a, const TqIconImage& b) {
        return static_cast<int64_t>(a.width) * a.height < static_cast<int64_t>(b.width) * b.height;
    });
    stored->pixels.resize(order.size());
    stored->images.count = g.imageCount;
    for (size_t i = 0; i < order.size(); ++i) {
        // Counted in pixels, not bytes: 32x32 copies 1024 values. The side limit keeps it at 65536
        // or less.
        const size_t n = static_cast<size_t>(order[i].width) * static_cast<size_t>(order[i].height);
        stored->pixels[i].assign(order[i].pixels, order[i].pixels + n);
        stored->images.images[i] = TqIconImage{order[i].width, order[i].height, stored->pixels[i].data()};
    }
    return stored;
}

// With R().lock held.
bool ModuleHasDialogLocked(uintptr_t module, LPCSTR name) {
    return std::any_of(R().dialogs.begin(), R().dialogs.end(),
                       [&](const StoredDialog& d) { return d.module == module && Matches(d.name, name); });
}

// The pointer is good only while R().lock is held, since ReleaseModuleResources may drop the
// record afterwards.
const StoredIconGroup* FindIconGroupLocked(uintptr_t module, LPCSTR name) {
    for (const auto& g : R().iconGroups) {
        if (g->module == module && Matches(g->name, name)) return g.get();
    }
    return nullptr;
}

}  // namespace

// Hands out a copy, so the caller can go on using the template after the lock is released or the
// module's resources are dropped. On failure `copy` is left untouched.
bool FindModuleDialogTemplate(HINSTANCE module, LPCSTR name, DialogTemplateCopy* copy) {
    if (module == nullptr || !IsValidName(name) || copy == nullptr) return false;
    std::lock_guard<std::mutex> hold(R().lock);
    for (const StoredDialog& d : R().dialogs) {
        if (d.module == Id(module) && Matches(d.name, name)) {
            *copy = d.dialog;
            return true;
        }
    }
    return false;
}

void ReleaseModuleResources(HINSTANCE module) {
    const uintptr_t m = Id(module);
    // Declared outside the block so that it is destroyed after both guards.
    std::vector<std::unique_ptr<StoredIconGroup>> dropped;
    {
        // A back-end op may be reading icon pixels: let it finish.
        std::lock_guard<std::mutex> ops(BackendOpsLock());
        // Taken after the back-end lock; code needing both must keep this order or two threads can
        // block each other.
        std::lock_guard<std::mutex> hold(R().lock);
        auto& dialogs = R().dialogs;
        dialogs.erase(std::remove_if(dialogs.begin(), dialogs.end(),
                                     [&](const StoredDialog& d) { return d.module == m; }),
                      dialogs.end());
        auto& groups = R().iconGroups;
        for (auto& g : groups) {
            if (g->module == m) dropped.push_back(std::move(g));
        }
        // Moving a group out left a null entry; these must go before the lock is released, because
        // the lookups dereference each entry.
        groups.erase(std::remove(groups.begin(), groups.end(), nullptr), groups.end());
    }
    // The pixels are freed here, outside the locks.
}

}  // namespace tqwin

using namespace tqwin;

// All or nothing: the table is checked, copied, then compared with what the module already has,
// and only then stored.
BOOL TqAddModuleResources(HINSTANCE module, const TqResourceTable* table) {
    if (module == nullptr || table == nullptr || !IsValidTable(*table)) return FALSE;
    const uintptr_t m = Id(module);
    // Copies are made before the lock is taken.
    std::vector<StoredDialog> dialogs;
    for (int32_t i = 0; i < table->dialogCount; ++i) dialogs.push_back(CopyDialog(m, table->dialogs[i]));
    std::vector<std::unique_ptr<StoredIconGroup>> groups;
    for (int32_t i = 0; i < table->iconGroupCount; ++i) groups.push_back(CopyIconGroup(m, table->iconGroups[i]));

    // The conflict checks and the inserts share one hold of the lock, so two calls for the same
    // module cannot both add one name. On a conflict the copies are simply discarded.
    std::lock_guard<std::mutex> hold(R().lock);
    for (int32_t i = 0; i < table->dialogCount; ++i) {
        if (ModuleHasDialogLocked(m, table->dialogs[i].name)) return FALSE;
    }
    for (int32_t i = 0; i < table->iconGroupCount; ++i) {
        if (FindIconGroupLocked(m, table->iconGroups[i].name) != nullptr) return FALSE;
    }
    for (StoredDialog& d : dialogs) R().dialogs.push_back(std::move(d));
    for (auto& g : groups) R().iconGroups.push_back(std::move(g));
    return TRUE;
}

// Returns the handle made when the group was added, so repeated calls with one name give the same
// icon and nothing new is allocated.
HICON LoadIconA(HINSTANCE module, LPCSTR name) {
    if (module == nullptr || !IsValidName(name)) return nullptr;
    std::lock_guard<std::mutex> hold(R().lock);
    const StoredIconGroup* group = FindIconGroupLocked(Id(module), name);
    return group != nullptr ? AsHandle<HICON>(group->handle) : nullptr;
}

// The structure is copied but its pixel pointers still lead into the registry's buffers, which
// live until ReleaseModuleResources is called for the owning module.
bool TqGetIconImages(HICON icon, TqIconImages* images) {
    if (icon == nullptr || images == nullptr) return false;
    std::lock_guard<std::mutex> hold(R().lock);
    for (const auto& g : R().iconGroups) {
        if (g->handle == Id(icon)) {
            *images = g->images;
            return true;
        }
    }
    return false;
}
