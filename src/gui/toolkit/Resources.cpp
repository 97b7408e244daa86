#include "toolkit/Resources.h"

#include <QtGlobal>

// Resources in a static library are registered by hand; the macro must be
// used outside any namespace.
static void LoadProgramResources() {
    Q_INIT_RESOURCE(rozoruza);
}

namespace rz {

void LoadResources() {
    static const bool loaded = [] {
        LoadProgramResources();
        return true;
    }();
    (void)loaded;
}

} // namespace rz
