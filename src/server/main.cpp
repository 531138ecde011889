// The fingerprint service: owns its name on the system bus and serves its one
// bus object from the GLib main loop until it is told to stop or loses the name.
#include <gio/gio.h>
#include <glib-unix.h>

#include <csignal>
#include <cstdlib>
#include <initializer_list>
#include <new>
#include <string>

#include "LibrarySettings.h"
#include "qzv_service.h"
#include "serviceTrace.h"

namespace {

// systemd's stop and a shutdown send SIGTERM: the service stops as on
// stopService, so that a capture in progress is ended and cleaned up rather
// than cut off between the module and the record file.
gboolean onStopSignal(gpointer signalNumber) {
    SERVICE_LOG(3, "signal %d, stopping", GPOINTER_TO_INT(signalNumber));
    qzv_stop_service();
    return G_SOURCE_CONTINUE;
}

// A deployment that has not replaced a development value trusts keys
// whose private halves are published with the sources: say which, by name.
void warnDevelopmentSettings() {
    try {
        std::string names;
        for (const char* name : LibrarySettings::atDevelopmentValue()) {
            if (!names.empty()) names += ", ";
            names += name;
        }
        if (names.empty()) return;
        SERVICE_LOG(2, "library settings still at their development values (set them in %s): %s",
                    LibrarySettings::kFile, names.c_str());
    } catch (const std::bad_alloc&) {
        SERVICE_LOG(2, "library settings may be at their development values (see %s)", LibrarySettings::kFile);
    }
}

}  // namespace

int main() {
    // A settings file present but refused: the library has logged the one
    // error naming the file and the reason. The service does not take its
    // name on values the deployment did not give; systemd shows it failed.
    if (LibrarySettings::refusal() != nullptr) {
        SERVICE_LOG(3, "not starting: the library settings file is refused");
        return EXIT_FAILURE;
    }
    warnDevelopmentSettings();
    guint ownerId = g_bus_own_name(G_BUS_TYPE_SYSTEM, kQzvBusName, G_BUS_NAME_OWNER_FLAGS_NONE,
                                   qzv_bus_aquired_callback, qzv_bus_name_aquired_callback,
                                   qzv_bus_name_lost_callback, nullptr, nullptr);
    SERVICE_LOG(4, "owner_id = %d", static_cast<int>(ownerId));
    g_loop = g_main_loop_new(nullptr, FALSE);
    for (int signalNumber : {SIGTERM, SIGINT}) {
        g_unix_signal_add(signalNumber, onStopSignal, GINT_TO_POINTER(signalNumber));
    }
    g_main_loop_run(g_loop);
    g_bus_unown_name(ownerId);
    g_main_loop_unref(g_loop);
    g_loop = nullptr;
    // A stop after the name was owned is a clean stop; a name never owned
    // is a failure that systemd or a script must see.
    return qzv_name_never_owned() ? EXIT_FAILURE : EXIT_SUCCESS;
}
