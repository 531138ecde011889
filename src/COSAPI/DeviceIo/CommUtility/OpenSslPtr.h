// Owning pointers for the OpenSSL objects the cryptographic helpers make and
// free within one call, and a work buffer wiped before it is released.
#pragma once

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <cstddef>
#include <memory>
#include <new>

namespace commcrypto {

// Releases an OpenSSL object with its own free function.
template <auto Release>
struct OpenSslFree {
    template <typename T>
    void operator()(T* p) const {
        Release(p);
    }
};

inline void FreeBytes(unsigned char* p) { OPENSSL_free(p); }

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, OpenSslFree<EVP_CIPHER_CTX_free>>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, OpenSslFree<EVP_MD_CTX_free>>;
using Pkey = std::unique_ptr<EVP_PKEY, OpenSslFree<EVP_PKEY_free>>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, OpenSslFree<EVP_PKEY_CTX_free>>;
using ParamBld = std::unique_ptr<OSSL_PARAM_BLD, OpenSslFree<OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, OpenSslFree<OSSL_PARAM_free>>;
using Bignum = std::unique_ptr<BIGNUM, OpenSslFree<BN_clear_free>>;
using BnCtx = std::unique_ptr<BN_CTX, OpenSslFree<BN_CTX_free>>;
using EcGroup = std::unique_ptr<EC_GROUP, OpenSslFree<EC_GROUP_free>>;
using EcPoint = std::unique_ptr<EC_POINT, OpenSslFree<EC_POINT_free>>;
using EcdsaSig = std::unique_ptr<ECDSA_SIG, OpenSslFree<ECDSA_SIG_free>>;
using OpenSslBytes = std::unique_ptr<unsigned char, OpenSslFree<FreeBytes>>;

// Plaintext, keys and signatures may be secret: wipe before release.
struct SecretBuffer {
    unsigned char* data = nullptr;
    size_t size = 0;
    SecretBuffer() = default;
    SecretBuffer(const SecretBuffer&) = delete;
    SecretBuffer& operator=(const SecretBuffer&) = delete;
    ~SecretBuffer() { OPENSSL_clear_free(data, size); }
    bool allocate(size_t n) {
        data = static_cast<unsigned char*>(OPENSSL_zalloc(n == 0 ? 1 : n));
        size = data ? n : 0;
        return data != nullptr;
    }
};

// Heap bytes wiped before release: the frames, reports and copies that carry
// keys and PINs to a device, or secrets back from it.
struct WipeBytes {
    size_t size = 0;
    void operator()(unsigned char* p) const {
        if (p == nullptr) return;
        OPENSSL_cleanse(p, size);
        delete[] p;
    }
};
using WipedBytes = std::unique_ptr<unsigned char[], WipeBytes>;

// Null when the memory cannot be had.
inline WipedBytes NewWipedBytes(size_t n) {
    return WipedBytes(new (std::nothrow) unsigned char[n == 0 ? 1 : n], WipeBytes{n});
}

}  // namespace commcrypto
