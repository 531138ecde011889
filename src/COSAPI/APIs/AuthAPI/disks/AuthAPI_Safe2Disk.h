// The PIN family of the Safe2 disk (COS type 175): its commands travel
// under the SafeDisk channel key, without a PIN-kind byte.
#pragma once

#include "APIs/AuthAPI/disks/SecureDiskPins.h"

class AuthAPI_Safe2Disk : public AuthAPI_SecureDisk<BaseAPIEx_SafeDisk, ProtocalParam_SafeDisk> {
public:
    static constexpr DiskPinProfile kProfile = {true, false, false};
    explicit AuthAPI_Safe2Disk(BaseAPIEx_SafeDisk* exchange) : AuthAPI_SecureDisk(exchange, kProfile) {}
};
