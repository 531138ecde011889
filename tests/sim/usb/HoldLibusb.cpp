// Preloaded into the kit's client processes (ChildVariables()) after
// umockdev's preload library: the first libusb_init of the process opens
// one more context, which stays open until the process ends.
//
// libusb listens for device events on one socket per process, opened with
// the first open context and closed with the last. A client that opens and
// closes its only context for each enumeration (the device library does)
// thus closes that socket many times a second, and umockdev's sender of
// device events ends the test process when the socket it is sending to goes
// away in the middle of a send. With a context always open the socket lives
// as long as the client does.
#include <dlfcn.h>
#include <libusb.h>
#include <pthread.h>

namespace {

using initFunction = int (*)(libusb_context**);

initFunction g_realInit = nullptr;
pthread_once_t g_once = PTHREAD_ONCE_INIT;
// Never closed; kept here so that a leak checker sees it held.
libusb_context* g_held = nullptr;

void openHeldContext() {
    g_realInit = reinterpret_cast<initFunction>(dlsym(RTLD_NEXT, "libusb_init"));
    if (g_realInit != nullptr) g_realInit(&g_held);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int libusb_init(libusb_context** context) {
    pthread_once(&g_once, openHeldContext);
    return g_realInit != nullptr ? g_realInit(context) : LIBUSB_ERROR_OTHER;
}
