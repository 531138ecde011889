// The tax family of the tax disk (COS type 59): short APDUs of class 80
// through the disk's sector channel under its channel key, read again while
// the disk asks, the status word mapped as on the SKF keys.
//
//   84 challenge (Le)        A0 key block (64 bytes)    A2 protection key
//   A4 keys (P1 index 0-3)   A6 internal auth           A8 / AC open online
//   / offline                AE / AF external auth (type 0 / 3)
//   B0 auth state (3 bytes)  B6 clear auth state        B8 / BA work mode
//
// Lengths the one-byte Lc and Le cannot carry (data above 255 bytes, a
// challenge above 256) are refused before anything is sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "APIs/BaseAPIEx/BaseAPIEx_DulkZQ.h"
#include "APIs/TaxAPI/TaxAPI.h"

class CmdSet_UKey;

class TaxAPI_TaxDisk : public TaxAPI {
public:
    static constexpr uint8_t kCla = 0x80;
    static constexpr size_t kKeyBlockBytes = 64;
    static constexpr size_t kMaxLc = 0xFF;
    static constexpr size_t kMaxLe = 0x100;
    static constexpr uint8_t kMaxKeyIndex = 3;
    static constexpr uint32_t kAuthStateBytes = 3;

    explicit TaxAPI_TaxDisk(BaseAPIEx_DulkZQ* exchange);

    uint32_t getChallenge(void* handle, const _cosDeviceContext* settings, uint8_t* out, size_t len) override;
    uint32_t initKey(void* handle, const _cosDeviceContext* settings, const uint8_t* keyBlock,
                     size_t keyBlockLen) override;
    uint32_t readProtectPubKey(void* handle, const _cosDeviceContext* settings, uint8_t* out,
                               size_t* outLen) override;
    uint32_t exportKeys(void* handle, const _cosDeviceContext* settings, uint8_t index, uint8_t* out,
                        size_t* outLen) override;
    uint32_t internalAuth(void* handle, const _cosDeviceContext* settings, const uint8_t* in, size_t inLen,
                          uint8_t* out, size_t* outLen) override;
    uint32_t openDiskOnline(void* handle, const _cosDeviceContext* settings, const uint8_t* in, size_t inLen,
                            uint8_t* out, size_t* outLen) override;
    uint32_t openDiskOffline(void* handle, const _cosDeviceContext* settings, const uint8_t* in, size_t inLen,
                             uint8_t* out, size_t* outLen) override;
    // Only data2 goes to the disk; data1 is not read.
    uint32_t externalAuth(void* handle, const _cosDeviceContext* settings, uint8_t authType, const uint8_t* data1,
                          size_t data1Len, const uint8_t* data2, size_t data2Len) override;
    // which (0 to 2) picks the reply byte; another value is ARGUMENTBAD
    // after the exchange.
    uint32_t getAuthState(void* handle, const _cosDeviceContext* settings, uint32_t which, uint32_t* state) override;
    uint32_t clearAuthState(void* handle, const _cosDeviceContext* settings) override;
    uint32_t setWorkMode(void* handle, const _cosDeviceContext* settings, uint8_t mode) override;
    uint32_t getWorkMode(void* handle, const _cosDeviceContext* settings, uint8_t* mode) override;

private:
    uint32_t ready() const;
    // One APDU through the channel, its status word mapped.
    uint32_t send(void* handle, const _cosDeviceContext* settings, const CmdSet_UKey& request, CmdSet_UKey& reply);
    uint32_t case2(void* handle, const _cosDeviceContext* settings, uint8_t ins, uint8_t p1, uint64_t le,
                   CmdSet_UKey& reply);
    uint32_t case3(void* handle, const _cosDeviceContext* settings, uint8_t ins, const uint8_t* data,
                   size_t length, CmdSet_UKey& reply);
    // Data in, the whole reply out under the capacity rule (the reply's
    // length is stored in every case).
    uint32_t exchangeData(void* handle, const _cosDeviceContext* settings, uint8_t ins, const uint8_t* in,
                          size_t inLen, uint8_t* out, size_t* outLen);
    static uint32_t replyOut(const CmdSet_UKey& reply, uint8_t* out, size_t* outLen);

    BaseAPIEx_DulkZQ* m_exchange;  // not owned
    std::unique_ptr<uint8_t> m_private;
};
