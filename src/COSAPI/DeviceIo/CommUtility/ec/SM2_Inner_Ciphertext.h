// The SM2 ciphertext structure of GM/T 0009 as an ASN.1 type of the library:
// SEQUENCE { C1x INTEGER, C1y INTEGER, C3 OCTET STRING, C2 OCTET STRING }.
// OpenSSL's SM2 encryption produces this DER form; the helpers take it apart
// (and build it) through these item functions.
#pragma once

#include <openssl/asn1.h>
#include <openssl/bn.h>

extern "C" {

typedef struct SM2_Inner_Ciphertext_st {
    BIGNUM* C1x;
    BIGNUM* C1y;
    ASN1_OCTET_STRING* C3;
    ASN1_OCTET_STRING* C2;
} SM2_Inner_Ciphertext;

DECLARE_ASN1_FUNCTIONS(SM2_Inner_Ciphertext)

}  // extern "C"
