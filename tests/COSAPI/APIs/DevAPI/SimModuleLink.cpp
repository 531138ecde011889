/*
 * Connects DeviceIo's transport callbacks to one SimModuleLink object. The callbacks are plain
 * functions, so install() stores the object in g_link and the free sendCmd forwards to it;
 * connect() needs install() first, because it names the device type registered there. A write
 * passes outFilter, then either answerOverride supplies a reply for the queue or the adapter takes
 * the bytes. A read empties that queue before it asks the adapter. The destructor closes the
 * connection while the device type is still registered.
 */
#include "SimModuleLink.h"

#include <cstring>

#include "DeviceIo/DeviceIoRet.h"

namespace {

SimModuleLink* g_link = nullptr;
int g_token = 0;  // the transport handle of the one connection

uint32_t enumerate(void*, char* paths, uint32_t* size, uint32_t* count) {
    const size_t length = std::strlen(SimModuleLink::kPath) + 1;
    std::memcpy(paths, SimModuleLink::kPath, length);
    // A second zero ends the path list and is counted in the size: 12 characters and two zeros
    // make 14.
    paths[length] = '\0';
    *size = static_cast<uint32_t>(length + 1);
    *count = 1;
    return DeviceIoRet::OK;
}

uint32_t connect(const char*, const _cosDeviceContext*, void** transport) {
    *transport = &g_token;
    return DeviceIoRet::OK;
}

uint32_t disconnect(void*, const _deviceContext*) {
    return DeviceIoRet::OK;
}

uint32_t sendCmd(void*, const _deviceContext* ctx, const unsigned char* in, uint32_t inLen, unsigned char* out,
                 uint32_t* outLen) {
    if (g_link == nullptr) return DeviceIoRet::CONNECT_FAIL;
    return g_link->sendCmd(ctx, in, inLen, out, outLen);
}

const DevFuncList kFuncs{enumerate, connect, disconnect, sendCmd, nullptr};

}  // namespace

// m_adapter is built on m_engine, so the engine has to stay declared before it in the class;
// members are initialised in declaration order.
SimModuleLink::SimModuleLink(modulesim::ModuleConfig config) : m_engine(std::move(config)), m_adapter(m_engine) {}

SimModuleLink::~SimModuleLink() {
    if (m_handle != nullptr) DeviceIo_DisConnect_Ex(m_handle, nullptr);
    // A link whose install() was refused must not remove the registration or the g_link of the one
    // that owns them, hence both checks.
    if (m_installed) DeviceIo_DeleteUserDeviceType(kDevType);
    if (g_link == this) g_link = nullptr;
}

bool SimModuleLink::install() {
    if (g_link != nullptr) return false;
    if (DeviceIo_AddUserDeviceType(kDevType, &kFuncs) != DeviceIoRet::OK) return false;
    m_installed = true;
    g_link = this;
    return true;
}

DeviceIoHandle* SimModuleLink::connect() {
    if (m_handle != nullptr) return m_handle;
    DeviceIoEnumRecord record{};
    record.devType = kDevType;
    std::strncpy(record.path, kPath, sizeof record.path - 1);
    // Resetting to null lets a later connect() try again instead of returning a failed handle.
    if (DeviceIo_Connect_Ex(&record, nullptr, &m_handle) != DeviceIoRet::OK) m_handle = nullptr;
    return m_handle;
}

uint32_t SimModuleLink::sendCmd(const _deviceContext* ctx, const unsigned char* in, uint32_t inLen, unsigned char* out,
                                uint32_t* outLen) {
    const uint32_t mode = ctx != nullptr ? ctx->mode : 0;
    if (ctx != nullptr && ctx->operation == kDevCtxOpSelectiveSuspend) {
        // The vendor-class transport starts its idle monitor and writes nothing.
        return DeviceIoRet::OK;
    }
    // A mode that is neither read-only nor write-only does both in one call: it writes, then reads
    // the answer.
    if (mode != kDevCtxModeReadOnly) {
        // Fails ahead of the filter and the writes counter, so the module sees nothing and writes
        // stays as it was.
        if (failWrites != 0) {
            ++failedWrites;
            return failWrites;
        }
        modulesim::Bytes bytes(in, in + inLen);
        if (outFilter) outFilter(bytes);
        ++writes;
        std::optional<modulesim::Bytes> played;
        // The override sees the body without its head; a write too short to hold a head goes to
        // the adapter.
        if (answerOverride && bytes.size() >= modulesim::VendorTagAdapter::kHeadBytes) {
            played =
                answerOverride(modulesim::Bytes(bytes.begin() + modulesim::VendorTagAdapter::kHeadBytes, bytes.end()));
        }
        if (played) {
            m_overridden.push_back(modulesim::VendorTagAdapter::frame(*played));
        } else {
            m_adapter.writeOut(bytes);
        }
    }
    if (mode == kDevCtxModeWriteOnly) return DeviceIoRet::OK;
    if (out == nullptr || outLen == nullptr) return DeviceIoRet::ARGUMENTBAD;
    std::optional<modulesim::Bytes> answer;
    if (!m_overridden.empty()) {
        answer = std::move(m_overridden.front());
        m_overridden.pop_front();
    } else {
        answer = m_adapter.readIn(*outLen);
    }
    if (answer && answer->size() > *outLen) return DeviceIoRet::BUFFER_TOO_SMALL;
    if (!answer) return DeviceIoRet::TIMEOUT;
    // Reached only with an answer that fits, so timeouts and short buffers are not counted as
    // reads.
    ++reads;
    std::memcpy(out, answer->data(), answer->size());
    *outLen = static_cast<uint32_t>(answer->size());
    return DeviceIoRet::OK;
}
