// What the exchanges of the door-lock modules, the plain serial devices and
// the text-line loader share: writing one request, reading exact counts, and
// the port's named lock. The serial transport takes that lock for each
// transfer; these exchanges take the same lock (recursive, shared by name)
// for a whole command, so another thread's command can never come between a
// request and its answer.
#pragma once

#include <cstdint>

#include "APIs/BaseAPIEx/BaseAPIEx.h"

class BaseAPIEx_SerialLine : public BaseAPIEx {
public:
    ~BaseAPIEx_SerialLine() override;

    // Opens the named lock of the port the device name names; until then a
    // command holds no lock of its own beyond the transport's.
    uint32_t initCommunicateMutex(const uint8_t* name, uint64_t len) override;

    // readExact for one of the reads of an answer whose reading began at
    // startMs (CommUtil_GetTickCount): the read gets what is left of the
    // caller's time-out, so the reads of one answer together never wait past
    // it; DEV_TIMEOUT once nothing is left. capMs, when not 0, is the most a
    // read may wait. Without a caller's time-out a read keeps the
    // transport's own limit, or capMs. Every serial exchange reads its
    // answers through it.
    static uint32_t readExactWithin(void* handle, const _deviceContext& ctx, uint64_t startMs, uint64_t capMs,
                                    uint8_t* out, uint64_t len, bool traced);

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
    // port's lock; the first failure is returned. A line carries no tag: a
    // read that failed or a reply refused leaves the answer owed by the
    // device, and the next command written waits for it first.
    template <class Write, class Read>
    uint32_t writeThenRead(void* handle, const _cosDeviceContext* settings, Write&& write, Read&& read) {
        PortHold hold(m_portLock);
        if (hold.result() != OK) return hold.result();
        const uint32_t rc = write();
        if (rc != OK) return rc;
        return oweAnswerOn(handle, DevCtx_TransferTimeoutMs(settings), read());
    }

    // The write half of every command: a null framer or request
    // ARGUMENTBAD, the request wrapped and written in one write-only
    // transfer. headVisible: bytes of the frame a trace shows (the rest is
    // blanked); traced: whether the exchange traces at all.
    uint32_t writeRequest(void* handle, const _cosDeviceContext* settings, const CmdCryptParam* crypt,
                          ProtocalParam* param, const CmdSet* request, uint64_t headVisible, bool traced);
    // One read-only transfer of exactly len bytes into out; traced: whether
    // the transport's code goes to the trace (by its transport name).
    static uint32_t readExact(void* handle, const _deviceContext& ctx, uint8_t* out, uint64_t len, bool traced);

private:
    // One transport call; the trace names the transport's own code, the
    // caller gets it converted.
    static uint32_t transferTraced(void* handle, const _deviceContext* ctx, const uint8_t* in, uint64_t inLen,
                                   uint8_t* out, uint64_t* outLen, bool traced);

    void* m_portLock = nullptr;
};
