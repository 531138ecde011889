/*
 * Answers the D-Bus methods of the fingerprint service and manages its life on the bus. Acquiring
 * the bus connects the handlers and exports the object; a device call then takes the device from
 * deviceManager, runs an operation under the caller's bus name, and is answered with a reply or an
 * error. Captures go on after the reply and report through the finger_* callbacks. A stop signal,
 * the stop method and a lost name lead to qzv_stop_service, which sets g_stopping first; device
 * calls and the owner watch test that flag before they ask for the manager.
 */
#include "qzv_service.h"

#include <cstdint>
#include <cstring>

#include "COSCommon.h"
#include "devices/deviceManager.h"
#include "qzv_status.h"
#include "qzv_util.h"
#include "serviceTrace.h"

// Made and released by main; the code here only asks it to quit.
GMainLoop* g_loop = nullptr;
QzvServiceFprint* g_skeleton = nullptr;

namespace {

// Subscription to the bus's NameOwnerChanged, through which a claim is
// dropped when its client leaves the bus.
guint g_owner_watch = 0;
// Holds a reference of its own, taken when the watch is set up.
GDBusConnection* g_owner_watch_connection = nullptr;
// Set once the service has been told to stop: the device manager is gone
// and is not made again.
bool g_stopping = false;
// Whether the bus ever gave the service its name; a loss before that means
// the service never served.
bool g_name_owned = false;
// Set when the name is lost before g_name_owned was set, and not cleared again; main turns it into
// a failing exit status.
bool g_never_owned = false;

// The claimer of a call: the caller's unique bus name, so that one client
// cannot release or use a device another client has opened.
const char* callerClaimer(GDBusMethodInvocation* invocation) {
    // A unique name such as ":1.42", the same form that on_name_owner_changed receives, so a claim
    // can be dropped by it. The string belongs to the invocation and must be used before the call
    // is answered.
    return g_dbus_method_invocation_get_sender(invocation);
}

// Answers a failed call: an I/O error whose message is the code's name.
void returnCode(GDBusMethodInvocation* invocation, uint32_t code) {
    // Answering gives up the invocation, so it must not be used afterwards. The "%s" keeps a
    // percent sign in the name from being read as a format.
    g_dbus_method_invocation_return_error(invocation, G_IO_ERROR, G_IO_ERROR_FAILED, "%s",
                                          QZV_Util_GetCOSAPIRetString(code));
}

// The connected device through the manager, or the code that prevents it.
uint32_t connectedDevice(fingerDevice** device) {
    // Tested first, because getInstance must not be asked for a manager that qzv_stop_service has
    // deleted.
    if (g_stopping) return DEV_OP_CANCEL;
    return deviceManager::getInstance()->getDevice(device);
}


gboolean on_handle_get_device_count(QzvServiceFprint* object, GDBusMethodInvocation* invocation, gpointer) {
    SERVICE_TRACE(trace);
    uint64_t count = 0;
    // Counting takes no device and no claimer, so it bypasses connectedDevice and tests g_stopping
    // itself.
    uint32_t ret = g_stopping ? DEV_OP_CANCEL : deviceManager::getDeviceCount(&count);
    if (ret == 0) {
        qzv_service_fprint_complete_get_device_count(object, invocation, static_cast<gint>(count));
    } else {
        returnCode(invocation, ret);
    }
    trace.ret(ret);
    // TRUE tells GLib that the call is taken care of; a path that returned it without a reply
    // would leave the client waiting until its timeout.
    return TRUE;
}

gboolean on_handle_open_device(QzvServiceFprint* object, GDBusMethodInvocation* invocation, gint, gpointer) {
    SERVICE_TRACE(trace);
    fingerDevice* device = nullptr;
    uint32_t ret = connectedDevice(&device);
    if (ret == 0) ret = device->claim(callerClaimer(invocation));
    if (ret == 0) {
        qzv_service_fprint_complete_open_device(object, invocation);
    } else {
        returnCode(invocation, ret);
    }
    trace.ret(ret);
    return TRUE;
}

gboolean on_handle_release_device(QzvServiceFprint* object, GDBusMethodInvocation* invocation, gint, gpointer) {
    SERVICE_TRACE(trace);
    fingerDevice* device = nullptr;
    uint32_t ret = connectedDevice(&device);
    if (ret == 0) ret = device->unclaim(callerClaimer(invocation));
    if (ret == 0) {
        qzv_service_fprint_complete_release_device(object, invocation);
    } else {
        returnCode(invocation, ret);
    }
    trace.ret(ret);
    return TRUE;
}

gboolean on_handle_stop_service(QzvServiceFprint* object, GDBusMethodInvocation* invocation, gpointer) {
    SERVICE_TRACE(trace);
    // The stop runs to its end first, so the client gets its reply after a running capture has
    // been stopped.
    qzv_stop_service();
    qzv_service_fprint_complete_stop_service(object, invocation);
    return TRUE;
}

gboolean on_handle_listfingers(QzvServiceFprint* object, GDBusMethodInvocation* invocation, const gchar* userId,
                               gpointer) {
    SERVICE_TRACE(trace);
    fingerDevice* device = nullptr;
    char* names = nullptr;
    uint32_t ret = connectedDevice(&device);
    if (ret == 0) ret = device->listFingers(callerClaimer(invocation), userId, &names);
    // Success without a list is answered as an error, since the loop below would read through the
    // null pointer.
    if (ret == 0 && names == nullptr) ret = ARGUMENTBAD;
    if (ret == 0) {
        // The array owns the converted copies; its unref frees them with g_free, which also
        // accepts the closing null.
        GPtrArray* reply = g_ptr_array_new_with_free_func(g_free);
        // The names lie one after another, each ended by a NUL, with an empty name closing the
        // list: "a", "b", "" yields two entries. A list that starts with the empty name gives an
        // empty reply, not an error.
        for (const char* name = names; *name != '\0'; name += std::strlen(name) + 1) {
            // A bus string must be UTF-8, whatever a record file holds.
            g_ptr_array_add(reply, g_utf8_make_valid(name, -1));
        }
        // The generated reply function expects a null-terminated array and copies the strings into
        // the message, so the array can be released right after it.
        g_ptr_array_add(reply, nullptr);
        qzv_service_fprint_complete_listfingers(object, invocation,
                                                reinterpret_cast<const gchar* const*>(reply->pdata));
        g_ptr_array_unref(reply);
    } else {
        returnCode(invocation, ret);
    }
    // Done outside the branches, so that a list handed out together with an error code is freed
    // too.
    if (names != nullptr) fingerDevice::freeFingerNames(names);
    trace.ret(ret);
    return TRUE;
}

// One device operation on behalf of the caller: the empty reply on 0, else
// the error reply with the code's name.
template <typename Operation, typename Complete>
uint32_t runForCaller(GDBusMethodInvocation* invocation, Operation operation, Complete complete) {
    // Both callables run before this function returns, so the lambdas may capture the handler's
    // arguments by reference.
    fingerDevice* device = nullptr;
    uint32_t ret = connectedDevice(&device);
    // The claimer is fetched before complete or returnCode gives up the invocation it belongs to.
    if (ret == 0) ret = operation(device, callerClaimer(invocation));
    if (ret == 0) {
        complete();
    } else {
        returnCode(invocation, ret);
    }
    // The client has its answer by now; the code is returned for the handler's trace.
    return ret;
}

// The capture handlers reply once the worker runs; its results come as signals.
gboolean on_handle_reset_device(QzvServiceFprint* object, GDBusMethodInvocation* invocation, gint, gpointer) {
    SERVICE_TRACE(trace);
    trace.ret(runForCaller(
        invocation,
        [](fingerDevice* device, const char* claimer) {
            return device->startReset(claimer, finger_reset_callback, nullptr);
        },
        [&] { qzv_service_fprint_complete_reset_device(object, invocation); }));
    return TRUE;
}

gboolean on_handle_enroll(QzvServiceFprint* object, GDBusMethodInvocation* invocation, const gchar* userId,
                          const gchar* fingerName, gpointer) {
    SERVICE_TRACE(trace);
    trace.ret(runForCaller(
        invocation,
        [&](fingerDevice* device, const char* claimer) {
            // The returned code tells only whether the enrollment could start; what follows goes
            // to finger_enroll_callback.
            return device->startEnroll(claimer, userId, fingerName, finger_enroll_callback, nullptr);
        },
        [&] { qzv_service_fprint_complete_enroll(object, invocation); }));
    return TRUE;
}

// The stops reply after the stopped capture's last signal.
gboolean on_handle_stop_enroll(QzvServiceFprint* object, GDBusMethodInvocation* invocation, gpointer) {
    SERVICE_TRACE(trace);
    trace.ret(runForCaller(
        invocation, [](fingerDevice* device, const char* claimer) { return device->stopEnroll(claimer); },
        [&] { qzv_service_fprint_complete_stop_enroll(object, invocation); }));
    return TRUE;
}

gboolean on_handle_verify(QzvServiceFprint* object, GDBusMethodInvocation* invocation, const gchar* userId,
                          gint tryCount, gpointer) {
    SERVICE_TRACE(trace);
    // Widened with its sign: a negative count becomes a very large one.
    const uint64_t tries = static_cast<uint64_t>(static_cast<int64_t>(tryCount));
    // For example, a tryCount of 3 stays 3, while -1 arrives as 18446744073709551615.
    trace.ret(runForCaller(
        invocation,
        [&](fingerDevice* device, const char* claimer) {
            return device->startVerify(claimer, userId, tries, finger_verify_callback, nullptr);
        },
        [&] { qzv_service_fprint_complete_verify(object, invocation); }));
    return TRUE;
}

gboolean on_handle_verify_stop(QzvServiceFprint* object, GDBusMethodInvocation* invocation, gpointer) {
    SERVICE_TRACE(trace);
    trace.ret(runForCaller(
        invocation, [](fingerDevice* device, const char* claimer) { return device->stopVerify(claimer); },
        [&] { qzv_service_fprint_complete_verify_stop(object, invocation); }));
    return TRUE;
}

gboolean on_handle_delete_finger_by_name(QzvServiceFprint* object, GDBusMethodInvocation* invocation,
                                         const gchar* userId, const gchar* fingerName, gpointer) {
    SERVICE_TRACE(trace);
    // Changes to stored records pass the claimer as the captures do, so the device can refuse a
    // caller that has not opened it.
    trace.ret(runForCaller(
        invocation,
        [&](fingerDevice* device, const char* claimer) {
            return device->deleteFingerByName(claimer, userId, fingerName);
        },
        [&] { qzv_service_fprint_complete_delete_finger_by_name(object, invocation); }));
    return TRUE;
}

gboolean on_handle_delete_all_feature_by_user_id(QzvServiceFprint* object, GDBusMethodInvocation* invocation,
                                                 const gchar* userId, gpointer) {
    SERVICE_TRACE(trace);
    trace.ret(runForCaller(
        invocation,
        [&](fingerDevice* device, const char* claimer) { return device->deleteAllFingersByUserId(claimer, userId); },
        [&] { qzv_service_fprint_complete_delete_all_feature_by_user_id(object, invocation); }));
    return TRUE;
}

gboolean on_handle_renamefinger_name(QzvServiceFprint* object, GDBusMethodInvocation* invocation,
                                     const gchar* userId, const gchar* fingerName, const gchar* newName, gpointer) {
    SERVICE_TRACE(trace);
    trace.ret(runForCaller(
        invocation,
        [&](fingerDevice* device, const char* claimer) {
            return device->renameFinger(claimer, userId, fingerName, newName);
        },
        [&] { qzv_service_fprint_complete_renamefinger_name(object, invocation); }));
    return TRUE;
}

// NameOwnerChanged(name, old owner, new owner): a unique name whose new owner
// is empty has left the bus.
void on_name_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                           GVariant* parameters, gpointer) {
    const gchar* name = nullptr;
    const gchar* oldOwner = nullptr;
    const gchar* newOwner = nullptr;
    // g_variant_get needs a format that fits the value, so a signal of another shape is dropped
    // before it.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
    // The "&s" form lends pointers into parameters: they are not freed here and must not be kept
    // after this call.
    g_variant_get(parameters, "(&s&s&s)", &name, &oldOwner, &newOwner);
    // (":1.42", ":1.42", "") drops that client's claim, while a newcomer's (":1.43", "", ":1.43")
    // and a well-known name are ignored. After a stop the manager must not be asked for again.
    if (name[0] != ':' || newOwner[0] != '\0' || g_stopping) return;
    deviceManager::getInstance()->dropClaimer(name);
}

void watchClientsLeaving(GDBusConnection* connection) {
    // One subscription is enough; a second would report each leaving client twice.
    if (g_owner_watch != 0) return;
    g_owner_watch_connection = G_DBUS_CONNECTION(g_object_ref(connection));
    // The null after the object path leaves the name unfiltered, as the clients are not known in
    // advance; on_name_owner_changed picks out those that leave.
    g_owner_watch = g_dbus_connection_signal_subscribe(connection, "org.freedesktop.DBus", "org.freedesktop.DBus",
                                                       "NameOwnerChanged", "/org/freedesktop/DBus", nullptr,
                                                       G_DBUS_SIGNAL_FLAGS_NONE, on_name_owner_changed, nullptr,
                                                       nullptr);
}

}  // namespace

// The order matters: g_stopping is set before the manager is deleted, so that later calls are
// refused instead of asking for a new one, and the loop quits last, so that main goes on only
// after the capture has ended and its signals are flushed.
void qzv_stop_service() {
    g_stopping = true;
    deviceManager::deleteInstance();
    // The stopped capture's final signal leaves before the process may end.
    if (g_skeleton != nullptr) {
        // The connection is borrowed from the skeleton and is null when the object is not
        // exported. The flush blocks until the queued messages are written.
        GDBusConnection* connection = g_dbus_interface_skeleton_get_connection(G_DBUS_INTERFACE_SKELETON(g_skeleton));
        if (connection != nullptr) g_dbus_connection_flush_sync(connection, nullptr, nullptr);
    }
    if (g_loop != nullptr) g_main_loop_quit(g_loop);
}

// GLib calls this before it requests the name, so the object can be exported by the time clients
// find the service under that name.
void qzv_bus_aquired_callback(GDBusConnection* connection, const gchar* name, gpointer) {
    SERVICE_TRACE(trace);
    SERVICE_LOG(4, "name: %s", name);
    g_skeleton = qzv_service_fprint_skeleton_new();

    struct handlerRow {
        const char* signal;
        GCallback handler;
    };
    const handlerRow handlers[] = {
        {"handle-get-device-count", G_CALLBACK(on_handle_get_device_count)},
        {"handle-open-device", G_CALLBACK(on_handle_open_device)},
        {"handle-release-device", G_CALLBACK(on_handle_release_device)},
        {"handle-reset-device", G_CALLBACK(on_handle_reset_device)},
        {"handle-enroll", G_CALLBACK(on_handle_enroll)},
        {"handle-stop-enroll", G_CALLBACK(on_handle_stop_enroll)},
        {"handle-verify", G_CALLBACK(on_handle_verify)},
        {"handle-verify-stop", G_CALLBACK(on_handle_verify_stop)},
        {"handle-delete-finger-by-name", G_CALLBACK(on_handle_delete_finger_by_name)},
        {"handle-delete-all-feature-by-user-id", G_CALLBACK(on_handle_delete_all_feature_by_user_id)},
        {"handle-renamefinger-name", G_CALLBACK(on_handle_renamefinger_name)},
        {"handle-stop-service", G_CALLBACK(on_handle_stop_service)},
        {"handle-listfingers", G_CALLBACK(on_handle_listfingers)},
    };
    // Connected before the export, so that the first call finds its handler. The signal names are
    // matched at run time: a misspelt one compiles and gives only a GLib warning.
    for (const handlerRow& row : handlers) g_signal_connect(g_skeleton, row.signal, row.handler, nullptr);

    GError* error = nullptr;
    g_dbus_interface_skeleton_export(G_DBUS_INTERFACE_SKELETON(g_skeleton), connection, kQzvObjectPath, &error);
    if (error != nullptr) {
        SERVICE_LOG(1, "Error: Failed to export object. Reason: %s", error->message);
        g_error_free(error);
        g_object_unref(g_skeleton);
        // Null again, so that qzv_stop_service does not use the released skeleton.
        g_skeleton = nullptr;
        trace.ret(UNKOWN);
        return;
    }
    watchClientsLeaving(connection);
}

void qzv_bus_name_aquired_callback(GDBusConnection*, const gchar* name, gpointer) {
    SERVICE_TRACE(trace);
    SERVICE_LOG(4, "name: %s", name);
    // From here on, losing the name counts as a clean stop in the exit status.
    g_name_owned = true;
}

namespace {

// Why the bus never gave the name: GLib reports every such case alike, so
// ask the bus who holds the name now.
void logWhyTheNameWasNeverOwned(GDBusConnection* connection, const gchar* name) {
    // GLib passes a null connection when it could not reach the bus, and then there is nobody to
    // ask.
    if (connection == nullptr || g_dbus_connection_is_closed(connection)) {
        SERVICE_LOG(1, "not serving: no system bus to own %s on", name);
        return;
    }
    GError* error = nullptr;
    // Blocks the main loop for at most 2000 ms, which is acceptable because the caller stops the
    // service next.
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", name),
                                                  G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
                                                  &error);
    if (reply != nullptr) {
        const gchar* owner = nullptr;
        // owner points into the reply, so the reply is released only after the log line.
        g_variant_get(reply, "(&s)", &owner);
        SERVICE_LOG(1, "not serving: %s is held by another process (%s)", name, owner);
        g_variant_unref(reply);
        return;
    }
    // Only a name nobody holds tells that the bus refused it to this process;
    // a question that failed (refused, or no answer within its time) tells
    // nothing.
    gchar* remote = g_dbus_error_get_remote_error(error);
    // remote is null when the failure did not come from the bus, as on a timeout; g_strcmp0
    // accepts that and the case falls to the else branch.
    if (g_strcmp0(remote, "org.freedesktop.DBus.Error.NameHasNoOwner") == 0) {
        SERVICE_LOG(1, "not serving: the system bus refused %s (its policy does not let this user own it)", name);
    } else {
        SERVICE_LOG(1, "not serving: the system bus did not give %s, and why could not be learned (%s)", name,
                    error->message);
    }
    g_free(remote);
    g_error_free(error);
}

}  // namespace

void qzv_bus_name_lost_callback(GDBusConnection* connection, const gchar* name, gpointer) {
    SERVICE_TRACE(trace);
    SERVICE_LOG(4, "name: %s", name != nullptr ? name : "null");
    // The reason is looked up once, and only if the service never had the name; a loss after
    // serving goes straight to the stop.
    if (!g_name_owned && !g_never_owned) {
        g_never_owned = true;
        logWhyTheNameWasNeverOwned(connection, name != nullptr ? name : kQzvBusName);
    }
    qzv_stop_service();
}

bool qzv_name_never_owned() { return g_never_owned; }
