// The base of every command set: a type name that protocols dispatch on and
// an owned reply buffer that an unwrap fills.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "COSCommon.h"

// Frames and replies never exceed this many bytes; it is also the capacity
// that resetInData() gives a reply set.
constexpr uint64_t kCmdFrameBufferSize = 102400;

class CmdSet {
public:
    virtual ~CmdSet();

    CmdSet(const CmdSet&) = delete;
    CmdSet& operator=(const CmdSet&) = delete;

    // The kind's type string; always begins "CMDSET_". A view of a literal,
    // so making a set never allocates for it.
    std::string_view getName() const { return m_name; }

    // Gives the set its reply buffer (allocated once) and sets the capacity.
    // HOST_MEMORY when the buffer cannot be had.
    uint32_t resetInData();

    // Capacity before an exchange; the number of reply bytes after an unwrap.
    uint64_t m_inDataLen = 0;
    // Reply buffer, owned; null until resetInData().
    uint8_t* m_inData = nullptr;

    // Stores reply bytes by the reply convention of the unwrap routines:
    // with a buffer, a capacity below len is BUFFER_TOO_SMALL; without one
    // only the length is delivered.
    uint32_t deliverInData(const uint8_t* data, uint64_t len);

protected:
    explicit CmdSet(const char* typeName) : m_name(typeName) {}

    // Compose refusal shared by the kinds: data given without a length, or a
    // length without data.
    static bool dataArgsMismatch(const uint8_t* data, uint64_t len) {
        return (data != nullptr) != (len != 0);
    }

private:
    std::string_view m_name;
    // The most reply bytes ever stored: what the destructor wipes.
    uint64_t m_inDataWritten = 0;
};

// Buffer convention of serialisers: null out asks for the size; a capacity
// below the size is BUFFER_TOO_SMALL with *len left as it was.
inline uint32_t CmdSet_CheckOutput(const uint8_t* out, uint64_t* len, uint64_t needed) {
    if (out == nullptr) {
        *len = needed;
        return OK;
    }
    if (*len < needed) return BUFFER_TOO_SMALL;
    return OK;
}
