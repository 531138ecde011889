// The service's bus object: the three name-ownership callbacks of `main`, and
// the method handlers connected to the exported skeleton.
#pragma once

#include <gio/gio.h>

#include "ZQDevBus.h"

// The loop `main` runs; null before it is made and after it ends.
extern GMainLoop* g_loop;
// The exported bus object; null before the bus is acquired and after a failed export.
extern QzvServiceFprint* g_skeleton;

// Bus name, object path and the name of the interface's bus object.
constexpr const char* kQzvBusName = "com.kvz.m7081";
constexpr const char* kQzvObjectPath = "/com/kvz/m7081";

void qzv_bus_aquired_callback(GDBusConnection* connection, const gchar* name, gpointer userData);
void qzv_bus_name_aquired_callback(GDBusConnection* connection, const gchar* name, gpointer userData);
void qzv_bus_name_lost_callback(GDBusConnection* connection, const gchar* name, gpointer userData);

// Stops the service as the stopService method does: a running capture is
// stopped, its worker joined, the device released, and the loop quits.
void qzv_stop_service();

// Whether the name was lost before the bus ever gave it (no system bus, a
// policy that refuses it, another process holding it): the service never
// served, and the process says so in its exit status.
bool qzv_name_never_owned();
