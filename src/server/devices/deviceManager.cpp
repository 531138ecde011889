/*
 * Keeps at most one fingerDevice alive and connects it on demand. getDevice goes through connect,
 * which probes a device that is already connected and otherwise enumerates, takes the first match
 * and opens it. The pointer handed out stays owned by the manager and dangles once disconnect, or
 * a connect whose probe fails, has deleted the device. Between calls m_device is non-null exactly
 * when m_connected is set, and the methods here rely on that.
 */
#include "deviceManager.h"

#include <memory>
#include <new>

#include "qzv_util.h"
#include "serviceTrace.h"

deviceManager* deviceManager::m_instance = nullptr;

deviceManager* deviceManager::getInstance() {
    if (m_instance == nullptr) m_instance = new deviceManager();
    return m_instance;
}

void deviceManager::deleteInstance() {
    delete m_instance;
    m_instance = nullptr;
}

deviceManager::~deviceManager() {
    SERVICE_TRACE(trace);
    disconnect();
}

uint32_t deviceManager::getDeviceCount(uint64_t* count) {
    SERVICE_TRACE(trace);
    std::unique_ptr<_COSAPI_ENUM_ELEMENT[]> elements(
        new (std::nothrow) _COSAPI_ENUM_ELEMENT[fingerDevice::kEnumElementsMax]);
    if (!elements) return trace.ret(HOST_MEMORY);
    size_t elementCount = fingerDevice::kEnumElementsMax;
    uint32_t ret = fingerDevice::enumDevice(elements.get(), &elementCount);
    SERVICE_LOG(4, "enumDevice return %s, elementCount = %zd", QZV_Util_GetCOSAPIRetString(ret), elementCount);
    // The count is optional, and a failed enumeration leaves it untouched.
    if (ret == 0 && count != nullptr) *count = elementCount;
    return trace.ret(ret);
}

uint32_t deviceManager::getDevice(fingerDevice** device) {
    SERVICE_TRACE(trace);
    if (device == nullptr) return trace.ret(ARGUMENTBAD);
    uint32_t ret = connect();
    if (ret == 0) *device = m_device;
    return trace.ret(ret);
}

uint32_t deviceManager::connect() {
    SERVICE_TRACE(trace);
    if (m_connected) {
        // A nonzero result means that the device failed its probe and its own attempt to
        // reconnect. disconnect then clears m_connected, so control goes on to a fresh
        // enumeration.
        if (m_device->connect(0) != 0) disconnect();
        if (m_connected) return trace.ret(0);
    }

    std::unique_ptr<_COSAPI_ENUM_ELEMENT[]> elements(
        new (std::nothrow) _COSAPI_ENUM_ELEMENT[fingerDevice::kEnumElementsMax]);
    if (!elements) return trace.ret(HOST_MEMORY);
    size_t elementCount = fingerDevice::kEnumElementsMax;
    uint32_t ret = fingerDevice::enumDevice(elements.get(), &elementCount);
    SERVICE_LOG(4, "enumDevice return %s", QZV_Util_GetCOSAPIRetString(ret));
    if (ret != 0) {
        disconnect();
        return trace.ret(ret);
    }
    if (elementCount == 0) {
        disconnect();
        return trace.ret(ENUM_FAIL);
    }

    // The constructor copies the element, so the array may go when this method returns.
    fingerDevice* device = new (std::nothrow) fingerDevice(&elements[0]);
    if (device == nullptr) return trace.ret(HOST_MEMORY);
    m_device = device;
    ret = m_device->connect(1);
    SERVICE_LOG(4, "connect return %s", QZV_Util_GetCOSAPIRetString(ret));
    if (ret != 0) {
        delete m_device;
        m_device = nullptr;
        m_connected = false;
        return trace.ret(ret);
    }
    m_connected = true;
    return trace.ret(0);
}

uint32_t deviceManager::disconnect() {
    SERVICE_TRACE(trace);
    if (m_connected) {
        m_connected = false;
        delete m_device;
        m_device = nullptr;
    }
    return trace.ret(0);
}

uint32_t deviceManager::dropClaimer(const char* claimer) {
    SERVICE_TRACE(trace);
    if (claimer == nullptr) return trace.ret(ARGUMENTBAD);
    // Claims live in the fingerDevice, so without a device there is none to drop.
    if (m_device == nullptr) return trace.ret(0);
    return trace.ret(m_device->dropClaimer(claimer));
}
