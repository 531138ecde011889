// What the exchanges of the door-lock modules, the plain serial devices and
// the text-line loader share: writing one request, reading exact counts, and
// the port's named lock. The serial transport takes that lock for each
// transfer; these exchanges take the same lock (recursive, shared by name)
// for a whole command, so another thread's command can never come between a
// request and its answer.
#pragma once

#include <cstdint>

#include "APIs/BaseAPIEx/BaseAPIEx.h"
#include "APIs/BaseAPIEx/SerialAnswer.h"

class BaseAPIEx_SerialLine : public BaseAPIEx {
public:
    ~BaseAPIEx_SerialLine() override;

    // Opens the named lock of the port the device name names; until then a
    // command holds no lock of its own beyond the transport's.
    uint32_t initCommunicateMutex(const uint8_t* name, uint64_t len) override;

    // One read-only transfer of exactly len bytes into out, with the
    // context's limit or the transport's own; traced: whether the
    // transport's code goes to the trace (by its transport name).
    static uint32_t readExact(void* handle, const _deviceContext& ctx, uint8_t* out, uint64_t len, bool traced);

protected:
    BaseAPIEx_SerialLine() = default;

    // Holds the port's lock, when there is one, until the scope ends.
    class PortHold {
    public:
        explicit PortHold(void* lock);
        ~PortHold();
        PortHold(const PortHold&) = delete;
        PortHold& operator=(const PortHold&) = delete;
        // The converted code of a failed lock.
        uint32_t result() const { return m_result; }

    private:
        void* m_lock;
        uint32_t m_result;
    };
    void* portLock() const { return m_portLock; }

    // One command: write() then, when it succeeded, read(), both under the
    // port's lock; the first failure is returned. A line carries no tag: an
    // answer that failed leaves owed what the device still has to send
    // (SerialAnswer), and the next command written drops it first. read()
    // reads through m_answer.
    template <class Write, class Read>
    uint32_t writeThenRead(void* handle, const _cosDeviceContext* settings, Write&& write, Read&& read) {
        PortHold hold(m_portLock);
        if (hold.result() != OK) return hold.result();
        const uint32_t rc = write();
        if (rc != OK) return rc;
        m_answer.start();
        return m_answer.oweOn(handle, DevCtx_TransferTimeoutMs(settings), read());
    }

    // The write half of every command: a null framer or request
    // ARGUMENTBAD, the request wrapped and written in one write-only
    // transfer. headVisible: bytes of the frame a trace shows (the rest is
    // blanked); traced: whether the exchange traces at all.
    uint32_t writeRequest(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                          ProtocalParam* param, const CmdSet* request, uint64_t headVisible, bool traced);
    // The reads of the answer under way.
    SerialAnswer m_answer;

private:
    // One transport call; the trace names the transport's own code, the
    // caller gets it converted.
    static uint32_t transferTraced(void* handle, const _deviceContext* ctx, const uint8_t* in, uint64_t inLen,
                                   uint8_t* out, uint64_t* outLen, bool traced);

    void* m_portLock = nullptr;
};
