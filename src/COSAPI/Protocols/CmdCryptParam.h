// The crypt parameters of an exchange: the session or channel key and the
// IV that a protocol encrypts with. A null CmdCryptParam given to an
// exchange means plain traffic.
#pragma once

#include <cstdint>

class CmdCryptParam {
public:
    // Size of the key and IV buffers; nothing may store more.
    static constexpr uint64_t kBufferSize = 128;

    CmdCryptParam() = default;
    // Wipes and frees every buffer: the key is a secret.
    ~CmdCryptParam();

    CmdCryptParam(const CmdCryptParam&) = delete;
    CmdCryptParam& operator=(const CmdCryptParam&) = delete;

    // Gives the record its key and IV buffers of kBufferSize zero bytes
    // (once). False when memory is short.
    bool allocateBuffers();

    // Copies a key or an IV into its buffer; false (nothing stored) when the
    // buffer is absent or the bytes do not fit.
    bool setKey(const uint8_t* key, uint64_t len);
    bool setIv(const uint8_t* iv, uint64_t len);
    // Wipes the key and the IV and sets both lengths to 0.
    void clear();

    uint8_t* m_key = nullptr;  // owned
    uint64_t m_keyLen = 0;
    uint8_t* m_iv = nullptr;   // owned
    uint64_t m_ivLen = 0;
    uint32_t m_cipherWord = 0;
    uint32_t m_modeWord = 0;
    uint8_t* m_extraBuf1 = nullptr;  // owned
    uint64_t m_extraBuf1Len = 0;
    uint8_t* m_extraBuf2 = nullptr;  // owned
    uint64_t m_extraBuf2Len = 0;
    uint8_t m_channel = 0;  // channel byte of encrypted HID e-wallet commands
};
