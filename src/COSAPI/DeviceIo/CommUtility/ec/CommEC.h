// Elliptic-curve keys, points and signatures on four curves chosen by a type
// byte: 0 secp256k1, 1 P-256 (prime256v1), 2 Ed25519, 3 the SM2 curve.
//
// Private keys are 32 bytes big-endian (Ed25519: the raw private key); points
// are 64 bytes x||y without prefix, compressed points 33 bytes (02 or 03, x);
// Ed25519 public keys 32 raw bytes; signatures 64 bytes r||s (Ed25519: its
// own 64 bytes). Bad lengths, null required pointers and unknown types give
// UTIL_ARGUMENTBAD. A null out stores the needed size and succeeds; a smaller
// capacity stores it and gives UTIL_BUFFER_TOO_SMALL.
#pragma once

#include <cstdint>

#include "DeviceIo/CommUtility/CommUtilRet.h"

extern "C" {

#define COMMUTIL_EC_SECP256K1 0
#define COMMUTIL_EC_PRIME256V1 1
#define COMMUTIL_EC_ED25519 2
#define COMMUTIL_EC_SM2 3

// Q = d·G (64 bytes). Ed25519: the needed size reported is 64, the 32-byte
// public key is written and out_len set to 32.
uint32_t CommUtil_ec_private2public_ex(uint8_t type, const unsigned char* priv, uint32_t priv_len,
                                       unsigned char* out, uint32_t* out_len);
uint32_t CommUtil_ec_point2compress_ex(uint8_t type, const unsigned char* point, uint32_t point_len,
                                       unsigned char* out, uint32_t* out_len);
uint32_t CommUtil_ec_compress2point_ex(uint8_t type, const unsigned char* cpoint, uint32_t cpoint_len,
                                       unsigned char* out, uint32_t* out_len);
// p + q; when the sum is the point at infinity nothing is written and out_len
// is 0.
uint32_t CommUtil_ec_point_add_ex(uint8_t type, const unsigned char* p, uint32_t p_len, const unsigned char* q,
                                  uint32_t q_len, unsigned char* out, uint32_t* out_len);
// 1 at infinity, 0 when not, or a failure code. A 64-byte x||y names a point
// of the curve or none: every point it can name gives 0, and bytes naming no
// point of the curve give UTIL_CRYPTO_INIT_FAIL.
uint32_t CommUtil_ec_point_is_infinity_ex(uint8_t type, const unsigned char* point, uint32_t point_len);
// The group order n, 32 bytes.
uint32_t CommUtil_ec_get_order_ex(uint8_t type, unsigned char* out, uint32_t* out_len);
// A canonical low-S ECDSA signature of a digest (Ed25519: of the whole
// message). A public key, when given, must match the private key and
// verifies the new signature.
uint32_t CommUtil_ec_signature_ex(uint8_t type, const unsigned char* priv, uint32_t priv_len,
                                  const unsigned char* pub, uint32_t pub_len, const unsigned char* digest,
                                  uint32_t digest_len, unsigned char* out, uint32_t* out_len);
// 0 when the signature of the 32-byte digest is valid, else UTIL_CRYPTO_FAIL.
// secp256k1, P-256 and Ed25519 (a 32-byte message) only.
uint32_t CommUtil_ec_verify_signature_ex(uint8_t type, const unsigned char* pub, uint32_t pub_len,
                                         const unsigned char* digest, uint32_t digest_len, const unsigned char* sig,
                                         uint32_t sig_len);
// The signer's public key from a signature of a 32-byte digest and recid 0
// or 1; secp256k1 and P-256 only (Ed25519: UTIL_UNKNOWN).
uint32_t CommUtil_ec_recover_public_ex(uint8_t type, int recid, const unsigned char* digest, uint32_t digest_len,
                                       const unsigned char* sig, uint32_t sig_len, unsigned char* out,
                                       uint32_t* out_len);

// The inner functions take the OpenSSL curve identifier.
uint32_t CommUtil_Inner_ec_private2public(int nid, const unsigned char* priv, uint32_t priv_len,
                                          unsigned char* out, uint32_t* out_len);
uint32_t CommUtil_Inner_ec_point2compress(int nid, const unsigned char* point, uint32_t point_len,
                                          unsigned char* out, uint32_t* out_len);
uint32_t CommUtil_Inner_ec_compress2point(int nid, const unsigned char* cpoint, uint32_t cpoint_len,
                                          unsigned char* out, uint32_t* out_len);
uint32_t CommUtil_Inner_ec_point_add(int nid, const unsigned char* p, uint32_t p_len, const unsigned char* q,
                                     uint32_t q_len, unsigned char* out, uint32_t* out_len);
uint32_t CommUtil_Inner_ec_point_is_infinity(int nid, const unsigned char* point, uint32_t point_len);
uint32_t CommUtil_Inner_ec_get_order(int nid, unsigned char* out, uint32_t* out_len);
uint32_t CommUtil_Inner_ec_signature(int nid, const unsigned char* priv, uint32_t priv_len, const unsigned char* pub,
                                     uint32_t pub_len, const unsigned char* digest, uint32_t digest_len,
                                     unsigned char* out, uint32_t* out_len);
uint32_t CommUtil_Inner_ec_verify_signature(int nid, const unsigned char* pub, uint32_t pub_len,
                                            const unsigned char* digest, uint32_t digest_len,
                                            const unsigned char* sig, uint32_t sig_len);
uint32_t CommUtil_Inner_ec_recover_public(int nid, int recid, const unsigned char* digest, uint32_t digest_len,
                                          const unsigned char* sig, uint32_t sig_len, unsigned char* out,
                                          uint32_t* out_len);
// 1 when r and s are both below 2^255 and at least 2^247, 0 when not,
// UTIL_ARGUMENTBAD for a null pointer or a length other than 64.
uint32_t CommUtil_Inner_ec_is_canonical(const unsigned char* sig, uint32_t sig_len);

uint32_t CommUtil_Inner_ed_private2public(const unsigned char* priv, uint32_t priv_len, unsigned char* out,
                                          uint32_t* out_len);
uint32_t CommUtil_Inner_ed_signature(const unsigned char* priv, uint32_t priv_len, const unsigned char* pub,
                                     uint32_t pub_len, const unsigned char* msg, uint32_t msg_len,
                                     unsigned char* out, uint32_t* out_len);
uint32_t CommUtil_Inner_ed_verify_signature(const unsigned char* pub, uint32_t pub_len, const unsigned char* msg,
                                            uint32_t msg_len, const unsigned char* sig, uint32_t sig_len);

}  // extern "C"
