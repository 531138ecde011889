// The PIN family of the QOLN fingerprint disk and the tax disk (COS types
// 17 and 59): commands under the channel key, the PIN kind leading the
// data, and a PIN set anew (0x58) on the authority of a verified PIN.
#pragma once

#include "APIs/AuthAPI/disks/SecureDiskPins.h"
#include "APIs/BaseAPIEx/BaseAPIEx_DulkZQ.h"

class AuthAPI_FPDiskQOLN : public AuthAPI_SecureDisk<BaseAPIEx_Dulk, ProtocalParam_Dulk> {
public:
    static constexpr DiskPinProfile kProfile = {true, true, true};
    explicit AuthAPI_FPDiskQOLN(BaseAPIEx_DulkZQ* exchange) : AuthAPI_SecureDisk(exchange, kProfile) {}
};
