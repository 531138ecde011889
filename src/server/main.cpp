// The fingerprint service: owns its name on the system bus and serves its one
// bus object from the GLib main loop until it is told to stop or loses the name.
#include <gio/gio.h>

#include "qzv_service.h"
#include "serviceTrace.h"

int main() {
    guint ownerId = g_bus_own_name(G_BUS_TYPE_SYSTEM, kQzvBusName, G_BUS_NAME_OWNER_FLAGS_NONE,
                                   qzv_bus_aquired_callback, qzv_bus_name_aquired_callback,
                                   qzv_bus_name_lost_callback, nullptr, nullptr);
    SERVICE_LOG(4, "owner_id = %d", static_cast<int>(ownerId));
    g_loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(g_loop);
    g_bus_unown_name(ownerId);
    g_main_loop_unref(g_loop);
    g_loop = nullptr;
    return 0;
}
