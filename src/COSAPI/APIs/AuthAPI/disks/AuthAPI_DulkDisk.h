// The PIN family of the Dulk-line disks (COS types 13 to 15): commands
// under the Dulk channel key, without a PIN-kind byte.
#pragma once

#include "APIs/AuthAPI/disks/SecureDiskPins.h"

class AuthAPI_DulkDisk : public AuthAPI_SecureDisk<BaseAPIEx_Dulk, ProtocalParam_Dulk> {
public:
    static constexpr DiskPinProfile kProfile = {true, false, false};
    explicit AuthAPI_DulkDisk(BaseAPIEx_Dulk* exchange) : AuthAPI_SecureDisk(exchange, kProfile) {}
};
