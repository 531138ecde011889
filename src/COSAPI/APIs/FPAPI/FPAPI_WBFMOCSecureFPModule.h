// The match-on-chip module with a secure connection. It keeps every
// fingerprint operation of the data module and adds the steps of the secure
// device connection as module commands 0xD1 to 0xD7: the handshake, the
// reconnect, the begin, commit and discard steps of a secure enrolment, the
// identify confirmation and the list of secure templates.
//
// The class only carries these steps: it checks lengths, splits replies into
// blobs and adds its two CA certificates to the handshake result. Checking
// certificates, signatures and MACs and deriving keys is the caller's work.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "APIs/FPAPI/FPAPI_WBFMOCDataFPModule.h"

namespace SecureCommand {
constexpr uint8_t kConnect = 0xD1;
constexpr uint8_t kReconnect = 0xD2;
constexpr uint8_t kEnrollBegin = 0xD3;
constexpr uint8_t kEnrollCommit = 0xD4;
constexpr uint8_t kIdentifyConfirm = 0xD6;
constexpr uint8_t kSecureList = 0xD7;
}  // namespace SecureCommand

class FPAPI_WBFMOCSecureFPModule : public FPAPI_WBFMOCDataFPModule {
public:
    // Size reported for each of the three certificates.
    static constexpr size_t kCertSize = 3072;
    // Fixed fields of the handshake reply after the model certificate.
    static constexpr size_t kPublicKeyBytes = 65;
    static constexpr size_t kHashBytes = 32;
    static constexpr size_t kSignatureBytes = 64;
    static constexpr size_t kMacBytes = 32;
    // Reconnect MAC, enrolment nonce, identity.
    static constexpr size_t kBlockBytes = 32;
    // Kinds of template slot in the secure list.
    static constexpr uint8_t kSlotKind1 = 1;
    static constexpr uint8_t kSlotKind2 = 2;

    explicit FPAPI_WBFMOCSecureFPModule(BaseAPIEx_WBFKey* base);
    ~FPAPI_WBFMOCSecureFPModule() override;

    uint32_t get_cert_sizes(void* handle, const _cosDeviceContext* settings, size_t* size1, size_t* size2,
                            size_t* size3) override;
    uint32_t connect_secure(void* handle, const _cosDeviceContext* settings, const _COSAPI_SDCP_Handshake_Host* host,
                            _COSAPI_SDCP_Handshake_Device** device) override;
    uint32_t reconnect_secure(void* handle, const _cosDeviceContext* settings,
                              const _COSAPI_SDCP_Reconnect_Host* host,
                              _COSAPI_SDCP_Reconnect_Device** device) override;
    uint32_t enroll_begin(void* handle, const _cosDeviceContext* settings, _COSAPI_DATA_BLOB** nonce) override;
    uint32_t enroll_commit(void* handle, const _cosDeviceContext* settings, const _COSAPI_DATA_BLOB* data) override;
    uint32_t enroll_discard(void* handle, const _cosDeviceContext* settings) override;
    uint32_t identify_confirm(void* handle, const _cosDeviceContext* settings, const _COSAPI_DATA_BLOB* nonce,
                              _COSAPI_DATA_BLOB** id, _COSAPI_DATA_BLOB** mac) override;
    uint32_t get_secure_fp_list(void* handle, const _cosDeviceContext* settings, _COSAPI_SDCP_SecureFingerType type,
                                _COSAPI_FPRecord* records, size_t* count) override;
    uint32_t set_cert_protect(void* handle, const _cosDeviceContext* settings, bool protect) override;

    // Marks the secure connection as set up; always 0.
    uint32_t sdcp_bootloader_init();
    // Descrambles a handshake reply in place: each whole 32-byte block
    // before the reply's last byte is XORed with the next link of a SHA-256
    // chain that starts at the hash of the seed.
    static uint32_t cert_protect_decrypt(uint8_t* data, size_t length);

    bool connected() const { return m_sdcp_connected; }
    bool certProtect() const { return m_cert_protect; }

private:
    // One secure command: composed, sent with the caller's context, status
    // mapped. readsData: the reply's buffer is made ready for data.
    uint32_t secureCommand(void* handle, const _cosDeviceContext* settings, uint8_t command, const uint8_t* data,
                           size_t length, CmdSet_SModule& reply, bool readsData);
    // Splits a (descrambled) handshake reply into a new result record.
    static uint32_t parseHandshake(const uint8_t* reply, size_t length, _COSAPI_SDCP_Handshake_Device** device);

    bool m_sdcp_inited = false;
    bool m_sdcp_connected = false;
    std::array<size_t, 3> m_cert_sizes = {kCertSize, kCertSize, kCertSize};
    bool m_cert_protect = false;
};
