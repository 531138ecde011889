/*
 * Defines the ASN.1 template and the new, free, d2i and i2d functions for the SM2 ciphertext; the
 * template's field order fixes the DER order.
 */
#include "DeviceIo/CommUtility/ec/SM2_Inner_Ciphertext.h"

#include <openssl/asn1t.h>

extern "C" {

ASN1_SEQUENCE(SM2_Inner_Ciphertext) = {
    ASN1_SIMPLE(SM2_Inner_Ciphertext, C1x, BIGNUM),
    ASN1_SIMPLE(SM2_Inner_Ciphertext, C1y, BIGNUM),
    ASN1_SIMPLE(SM2_Inner_Ciphertext, C3, ASN1_OCTET_STRING),
    ASN1_SIMPLE(SM2_Inner_Ciphertext, C2, ASN1_OCTET_STRING),
} ASN1_SEQUENCE_END(SM2_Inner_Ciphertext)

IMPLEMENT_ASN1_FUNCTIONS(SM2_Inner_Ciphertext)

}  // extern "C"
