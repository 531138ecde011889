// The root of the exchange objects. Every connected device talks through one
// exchange: it owns the device's protocol object, copies the caller's
// settings into a per-command context, wraps the request, hands the frame to
// the transport and unwraps the reply.
//
// A derived exchange (BaseAPIEx_WBFKey and the like):
//   - creates its protocol object in its constructor into m_protocal (the
//     base deletes it);
//   - declares its own non-virtual sendCommand / sendOutput / sendInput
//     typed by its own parameter record, with the leading arguments
//     (handle, settings, crypt, control, record, ...);
//   - runs them through exchange() with the phase it needs, or builds its
//     own sequence (retries, cascades, several reads) from makeContext(),
//     FrameBuffer, wrapInto() and transfer(), which convert transport codes;
//   - overrides initCommunicateMutex when it holds a named lock.
// Session-key exchanges keep their key in m_cryptParam; the device
// management family points m_activeCryptParam at it while a session key is
// in force and passes that pointer as the crypt parameters of each command.
#pragma once

#include <cstdint>
#include <memory>

#include "COSCommon.h"
#include "DeviceIo/CommUtility/OpenSslPtr.h"
#include "DeviceIo/DeviceContext.h"
#include "Protocols/CmdControlParam.h"
#include "Protocols/CmdCryptParam.h"
#include "Protocols/CmdProtocal.h"
#include "Protocols/CmdSet.h"
#include "Protocols/ProtocalParam.h"

class COSFeature_FPModule;

class BaseAPIEx {
public:
    BaseAPIEx();
    virtual ~BaseAPIEx();

    BaseAPIEx(const BaseAPIEx&) = delete;
    BaseAPIEx& operator=(const BaseAPIEx&) = delete;

    // Creates the exchange's named lock for the device name; the base holds
    // none and returns 0.
    virtual uint32_t initCommunicateMutex(const uint8_t* name, uint64_t len);

    // Copies every field of src into out; a null src gives all zero. Null
    // out: ARGUMENTBAD, nothing written.
    static uint32_t init_devctx(const _cosDeviceContext* src, _deviceContext* out);
    // The same copy between two settings records.
    static uint32_t init_cosctx(const _cosDeviceContext* src, _cosDeviceContext* out);

    CmdProtocal* protocal() const { return m_protocal.get(); }

    // The exchange's crypt parameters: key and IV buffers of 128 bytes each,
    // lengths 0, until a session or channel key is stored.
    CmdCryptParam m_cryptParam;
    // The crypt parameters in force (null: plain traffic); not owned.
    CmdCryptParam* m_activeCryptParam = nullptr;
    // The module's feature flags, stored by the device-management set-up;
    // not owned; no exchange operation reads it.
    COSFeature_FPModule* m_feature = nullptr;

protected:
    // Which half of a command one transport call runs.
    enum class Phase {
        Command,  // keeps the caller's mode (normally write then read)
        Output,   // mode 1, write only; nothing is unwrapped
        Input,    // mode 2, read only
    };

    // A per-command frame buffer of kCmdFrameBufferSize bytes, wiped and
    // freed on every path: frames carry keys and PINs. A frame fills a few
    // hundred bytes of it, so only what writers were handed is wiped: the
    // buffer alone keeps that extent. Writes go through room() (a writer
    // that may fill the bytes it is given) or fill() (a writer that reports
    // what it wrote); data() is for reading.
    class FrameBuffer {
    public:
        FrameBuffer();
        bool valid() const { return m_bytes != nullptr; }
        const uint8_t* data() const { return m_bytes.get(); }
        static constexpr uint64_t size() { return kCmdFrameBufferSize; }

        // The bytes [offset, offset + length) for a writer; all of them are
        // wiped.
        uint8_t* room(uint64_t offset, uint64_t length) {
            wrote(offset + length);
            return m_bytes.get() + offset;
        }
        // Runs write(out, &len) over the first capacity bytes (len is the
        // capacity on entry, what was written after). Counted as written:
        // len when write returns OK and stays within the capacity, else every
        // byte it was given (a failed read may have filled them).
        template <typename Write>
        uint32_t fill(uint64_t capacity, Write&& write) {
            if (!valid()) return HOST_MEMORY;
            if (capacity > size()) return ARGUMENTBAD;
            uint64_t length = capacity;
            const uint32_t rc = write(m_bytes.get(), &length);
            wrote(rc == OK && length <= capacity ? length : capacity);
            return rc;
        }

    private:
        void wrote(uint64_t end) {
            const uint64_t bounded = end < size() ? end : size();
            if (bounded > m_bytes.get_deleter().size) m_bytes.get_deleter().size = bounded;
        }
        // The deleter's size is the extent wiped at release.
        commcrypto::WipedBytes m_bytes;
    };

    // The exchange skeleton: context from the settings with the phase's
    // mode, wrap of the request (when given) into a frame buffer, one
    // transport call reading at most readLen bytes, unwrap into the reply
    // (when given and the phase reads). A missing protocol object is
    // ARGUMENTBAD; transport codes come back converted. Untagged: the link's
    // frames carry no tag, so a reply refused owes the rest of the answer.
    enum class Tags { Carried, Untagged };
    uint32_t exchange(Phase phase, void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                      ProtocalParam* param, const CmdSet* request, CmdSet* reply,
                      uint64_t readLen = kCmdFrameBufferSize, Tags tags = Tags::Carried);

    // Whether frame traces go to the log: the library-wide trace switch.
    static bool traceEnabled() { return g_COSAPI_LibConfigure.load(std::memory_order_relaxed) != 0; }

    // The per-command context: a copy of the settings with the phase's mode.
    static uint32_t makeContext(const _cosDeviceContext* settings, Phase phase, _deviceContext* ctx);
    // Wraps the request into buffer; *frameLen receives the frame size.
    uint32_t wrapInto(const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* request, FrameBuffer& buffer,
                      uint64_t* frameLen);
    // One transport call; *outLen is the capacity on entry (at most the
    // frame buffer size) and the received length after. The transport's code
    // comes back converted into a library code.
    static uint32_t transfer(void* handle, const _deviceContext* ctx, const uint8_t* in, uint64_t inLen,
                             uint8_t* out, uint64_t* outLen);
    // The same into a frame buffer, which keeps what the transport wrote.
    static uint32_t transfer(void* handle, const _deviceContext* ctx, const uint8_t* in, uint64_t inLen,
                             FrameBuffer& out, uint64_t* outLen);

    // On a link whose frames carry no tag, a reply that came and was refused
    // (rc not OK) may stand before the rest of the answer: the rest is owed,
    // and the next command written drops it first. A transport failure is
    // the transport's to account for. limitMs: the failed read's limit.
    // Returns rc.
    static uint32_t oweRestOn(void* handle, uint64_t limitMs, uint32_t rc);
    // The same for a failure of any kind after the answer began to come.
    static void oweRest(void* handle, uint64_t limitMs);
    // No byte of the answer came within waitedMs: the whole of it may still
    // come.
    static void oweWhole(void* handle, uint64_t waitedMs);
    // A command starts on the device: before its first write the transport
    // drops what a failed command left to come. The writes and reads that
    // follow, and the exchange's own retries of the command, belong to it.
    static void startCommand(void* handle);

    std::unique_ptr<CmdProtocal> m_protocal;
};
