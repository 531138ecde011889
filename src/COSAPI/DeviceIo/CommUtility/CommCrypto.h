// Cryptographic helpers over OpenSSL libcrypto. Every call builds its OpenSSL
// objects from raw big-endian bytes, runs one operation, frees everything and
// returns a CommUtilRet code; no state survives a call.
//
// Lengths called out_len are in/out: capacity in, bytes written (or needed) out.
#pragma once

#include <cstdint>

#include "DeviceIo/CommUtility/CommUtilRet.h"

extern "C" {

// Block ciphers. Keys: AES-256 32 bytes, SM4 16 bytes; IV 16 bytes. A nonzero
// padding switches PKCS#7 padding on; encrypt is 1 to encrypt, 0 to decrypt.
// out must hold in_len bytes, plus up to one block when encrypting with
// padding; a smaller capacity in out_len gives UTIL_BUFFER_TOO_SMALL with
// out_len set to that size. On success out_len is the number of bytes produced.
uint32_t CommUtil_aes256_ecb(const unsigned char* key, const unsigned char* in, uint32_t in_len,
                             unsigned char* out, uint32_t* out_len, int padding, int encrypt);
uint32_t CommUtil_aes256_cbc(const unsigned char* key, const unsigned char* iv, const unsigned char* in,
                             uint32_t in_len, unsigned char* out, uint32_t* out_len, int padding, int encrypt);
uint32_t CommUtil_sm4_ecb(const unsigned char* key, const unsigned char* in, uint32_t in_len,
                          unsigned char* out, uint32_t* out_len, int padding, int encrypt);
uint32_t CommUtil_sm4_cbc(const unsigned char* key, const unsigned char* iv, const unsigned char* in,
                          uint32_t in_len, unsigned char* out, uint32_t* out_len, int padding, int encrypt);
uint32_t CommUtil_sm4_ofb(const unsigned char* key, const unsigned char* iv, const unsigned char* in,
                          uint32_t in_len, unsigned char* out, uint32_t* out_len, int padding, int encrypt);
// SM4-CFB with 128-bit feedback.
uint32_t CommUtil_sm4_cfb(const unsigned char* key, const unsigned char* iv, const unsigned char* in,
                          uint32_t in_len, unsigned char* out, uint32_t* out_len, int padding, int encrypt);

// Digests (20 and 32 bytes). A null out stores the size and succeeds; a
// capacity below the size gives UTIL_BUFFER_TOO_SMALL with out_len unchanged.
// data and out may be the same buffer.
uint32_t CommUtil_sha1(const unsigned char* data, uint32_t len, unsigned char* out, uint32_t* out_len);
uint32_t CommUtil_sha256(const unsigned char* data, uint32_t len, unsigned char* out, uint32_t* out_len);

// SM2 encryption towards a 64-byte public key (x then y). The result is
// C1 (x, y, 32 bytes each) then C3 (32) then C2, 96 + data_len bytes. A null
// out or a short capacity stores the needed length.
uint32_t CommUtil_sm2_encrypt(const unsigned char* public_key, uint32_t key_len, const unsigned char* data,
                              uint32_t data_len, unsigned char* out, uint32_t* out_len);
// SM2 verification of an r||s signature over a 32-byte digest e that the
// caller has already computed (no identifier, no Z value hashed here).
// 0 when valid, UTIL_CRYPTO_FAIL when not.
uint32_t CommUtil_sm2_verify_signature_core(const unsigned char* public_key, uint32_t key_len,
                                            const unsigned char* digest, uint32_t digest_len,
                                            const unsigned char* signature, uint32_t signature_len);

// RSA from raw key parts: modulus n (and private exponent d) of a nonzero
// multiple of 128 bytes, public exponent 65537, no CRT parameters.
// Padding modes of the inner functions.
#define COMMUTIL_RSA_PKCS1_PADDING 1
#define COMMUTIL_RSA_NO_PADDING 3

// Block-wise public encryption: blocks of the modulus size (no padding; in_len
// must be a multiple of it) or of size - 11 (PKCS#1 v1.5, the last block may be
// shorter). A null out or a short capacity stores the needed length.
uint32_t CommUtil_Inner_rsa_public_encrypt(int mode, const unsigned char* n, uint32_t n_len,
                                           const unsigned char* in, uint32_t in_len, unsigned char* out,
                                           uint32_t* out_len);
// Block-wise private decryption; in_len must be a multiple of the modulus
// size. A null out or a short capacity stores the plaintext length.
uint32_t CommUtil_Inner_rsa_private_decrypt(int mode, const unsigned char* n, uint32_t n_len,
                                            const unsigned char* d, uint32_t d_len, const unsigned char* in,
                                            uint32_t in_len, unsigned char* out, uint32_t* out_len);
uint32_t CommUtil_rsa_public_encrypt(const unsigned char* n, uint32_t n_len, const unsigned char* in,
                                     uint32_t in_len, unsigned char* out, uint32_t* out_len);
uint32_t CommUtil_rsa_public_encrypt_padding(const unsigned char* n, uint32_t n_len, const unsigned char* in,
                                             uint32_t in_len, unsigned char* out, uint32_t* out_len);
uint32_t CommUtil_rsa_private_decrypt(const unsigned char* n, uint32_t n_len, const unsigned char* d,
                                      uint32_t d_len, const unsigned char* in, uint32_t in_len,
                                      unsigned char* out, uint32_t* out_len);
uint32_t CommUtil_rsa_private_decrypt_padding(const unsigned char* n, uint32_t n_len, const unsigned char* d,
                                              uint32_t d_len, const unsigned char* in, uint32_t in_len,
                                              unsigned char* out, uint32_t* out_len);
// PKCS#1 v1.5 signature of SHA-256(data). out is required; a capacity below
// the signature length gives UTIL_BUFFER_TOO_SMALL with out_len unchanged.
uint32_t CommUtil_rsa_private_sig(const unsigned char* n, uint32_t n_len, const unsigned char* d,
                                  uint32_t d_len, const unsigned char* data, uint32_t data_len,
                                  unsigned char* out, uint32_t* out_len);
// 0 when signature is a PKCS#1 v1.5 SHA-256 signature of data, else
// UTIL_CRYPTO_FAIL.
uint32_t CommUtil_rsa_public_verify(const unsigned char* n, uint32_t n_len, const unsigned char* data,
                                    uint32_t data_len, const unsigned char* signature, uint32_t signature_len);

}  // extern "C"
