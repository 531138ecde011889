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

// Further block ciphers of the same shape: DES-EDE3 with a 24-byte key and an
// 8-byte IV (a null IV stands for zeros), AES-128 with a 16-byte key and IV.
uint32_t CommUtil_3des_ede3_ecb(const unsigned char* key, const unsigned char* in, uint32_t in_len,
                                unsigned char* out, uint32_t* out_len, int padding, int encrypt);
uint32_t CommUtil_3des_ede3_cbc(const unsigned char* key, const unsigned char* iv, const unsigned char* in,
                                uint32_t in_len, unsigned char* out, uint32_t* out_len, int padding, int encrypt);
uint32_t CommUtil_aes128_ecb(const unsigned char* key, const unsigned char* in, uint32_t in_len,
                             unsigned char* out, uint32_t* out_len, int padding, int encrypt);
uint32_t CommUtil_aes128_cbc(const unsigned char* key, const unsigned char* iv, const unsigned char* in,
                             uint32_t in_len, unsigned char* out, uint32_t* out_len, int padding, int encrypt);

// The 8-byte DES retail MAC (ISO/IEC 9797-1 MAC algorithm 3, no padding):
// DES-CBC under K1 with the IV over the data, then the last block decrypted
// under K2 and encrypted under K3; key is K1||K2||K3. data_len must be a
// nonzero multiple of 8 (else the CBC final step fails). A null out stores
// 8; a capacity below 8 stores 8 and gives UTIL_BUFFER_TOO_SMALL.
uint32_t CommUtil_2des_mac8(const unsigned char* key, const unsigned char* iv, const unsigned char* data,
                            uint32_t data_len, unsigned char* out, uint32_t* out_len);

// Digests (20 and 32 bytes). A null out stores the size and succeeds; a
// capacity below the size gives UTIL_BUFFER_TOO_SMALL with out_len unchanged.
// data and out may be the same buffer.
uint32_t CommUtil_sha1(const unsigned char* data, uint32_t len, unsigned char* out, uint32_t* out_len);
uint32_t CommUtil_sha256(const unsigned char* data, uint32_t len, unsigned char* out, uint32_t* out_len);
// SHA-512, RIPEMD-160 and SM3 (64, 20 and 32 bytes), the same convention.
uint32_t CommUtil_sha512(const unsigned char* data, uint32_t len, unsigned char* out, uint32_t* out_len);
uint32_t CommUtil_ripemd160(const unsigned char* data, uint32_t len, unsigned char* out, uint32_t* out_len);
uint32_t CommUtil_sm3(const unsigned char* data, uint32_t len, unsigned char* out, uint32_t* out_len);

// HMAC with SHA-1, SHA-256 and SHA-512 (20, 32 and 64 bytes). data and out_len
// are required and data_len nonzero; the key may be empty. A null out stores
// the size; a capacity below it gives UTIL_BUFFER_TOO_SMALL with out_len
// unchanged.
uint32_t CommUtil_hmac_sha1(const unsigned char* key, uint32_t key_len, const unsigned char* data,
                            uint32_t data_len, unsigned char* out, uint32_t* out_len);
uint32_t CommUtil_hmac_sha256(const unsigned char* key, uint32_t key_len, const unsigned char* data,
                              uint32_t data_len, unsigned char* out, uint32_t* out_len);
uint32_t CommUtil_hmac_sha512(const unsigned char* key, uint32_t key_len, const unsigned char* data,
                              uint32_t data_len, unsigned char* out, uint32_t* out_len);

// A pseudo-random function of the HMAC helpers' shape.
typedef uint32_t (*CommUtil_PRF)(const unsigned char* key, uint32_t key_len, const unsigned char* data,
                                 uint32_t data_len, unsigned char* out, uint32_t* out_len);

// PBKDF2 (RFC 8018) over prf, whose output is prf_len bytes. The capacity in
// out_len must hold ceil(key_bits / 8) bytes (else out_len is set to that and
// UTIL_BUFFER_TOO_SMALL returned); the buffer then receives
// min(capacity, blocks * prf_len) bytes of the derived stream and out_len is
// left as it was. The salt may be empty.
uint32_t CommUtil_pbkdf2(CommUtil_PRF prf, uint32_t prf_len, const unsigned char* password, uint32_t password_len,
                         const unsigned char* salt, uint32_t salt_len, uint32_t iterations, uint32_t key_bits,
                         unsigned char* out, uint32_t* out_len);

// Base64 with the RFC 4648 alphabet and = padding, on one line. Encoding
// writes a NUL-terminated text and out_len counts the terminator. Both need
// a nonzero length and non-null input and out_len; a null out stores the
// needed length; a capacity below it stores it and gives
// UTIL_BUFFER_TOO_SMALL. A text the decoder refuses gives UTIL_CRYPTO_FAIL.
uint32_t CommUtil_EncodeBase64(const unsigned char* data, uint32_t len, char* out, uint32_t* out_len);
uint32_t CommUtil_DecodeBase64(const char* text, uint32_t len, unsigned char* out, uint32_t* out_len);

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

// A new SM2 key pair: the 64-byte public key and the 32-byte private key
// (zero-filled on the left). A capacity below 64 or 32 stores that size and
// gives UTIL_BUFFER_TOO_SMALL.
uint32_t CommUtil_sm2_genkey(unsigned char* pub_out, uint32_t* pub_len, unsigned char* priv_out,
                             uint32_t* priv_len);
// SM2 signature (r||s, 64 bytes) of a message, hashed with SM3 after Z of the
// signer identifier and the public key derived from priv. No identifier (null
// or length 0) stands for the default "1234567812345678".
uint32_t CommUtil_sm2_signature(const unsigned char* priv, uint32_t priv_len, const unsigned char* id,
                                uint32_t id_len, const unsigned char* msg, uint32_t msg_len, unsigned char* out,
                                uint32_t* out_len);
// The matching verification: 0 when valid, UTIL_CRYPTO_FINAL_FAIL when not.
uint32_t CommUtil_sm2_verify_signature(const unsigned char* pub, uint32_t pub_len, const unsigned char* id,
                                       uint32_t id_len, const unsigned char* msg, uint32_t msg_len,
                                       const unsigned char* sig, uint32_t sig_len);
// SM2 signature of a 32-byte digest e the caller has computed (no Z here).
uint32_t CommUtil_sm2_signature_core(const unsigned char* priv, uint32_t priv_len, const unsigned char* digest,
                                     uint32_t digest_len, unsigned char* out, uint32_t* out_len);
// Decryption of a C1||C3||C2 ciphertext (at least 96 bytes) into its
// cipher_len - 96 plaintext bytes. A null out or a short capacity stores that
// length.
uint32_t CommUtil_sm2_decrypt(const unsigned char* priv, uint32_t priv_len, const unsigned char* cipher,
                              uint32_t cipher_len, unsigned char* out, uint32_t* out_len);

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
// PKCS#1 v1.5 signature of SHA-256(data), as long as the modulus. out is
// required; a capacity below that length stores it and gives
// UTIL_BUFFER_TOO_SMALL.
uint32_t CommUtil_rsa_private_sig(const unsigned char* n, uint32_t n_len, const unsigned char* d,
                                  uint32_t d_len, const unsigned char* data, uint32_t data_len,
                                  unsigned char* out, uint32_t* out_len);
// 0 when signature is a PKCS#1 v1.5 SHA-256 signature of data, else
// UTIL_CRYPTO_FAIL.
uint32_t CommUtil_rsa_public_verify(const unsigned char* n, uint32_t n_len, const unsigned char* data,
                                    uint32_t data_len, const unsigned char* signature, uint32_t signature_len);

}  // extern "C"
