// The PIN family of the fingerprint disks (COS types 22, 29, 30 and 177):
// no PIN-kind byte; the blocks travel under the channel key when the core
// asks for it (the three types) and in plain otherwise (177).
#pragma once

#include "APIs/AuthAPI/disks/SecureDiskPins.h"
#include "APIs/BaseAPIEx/BaseAPIEx_DulkZQ.h"

class AuthAPI_FPDiskBase : public AuthAPI_SecureDisk<BaseAPIEx_Dulk, ProtocalParam_Dulk> {
public:
    AuthAPI_FPDiskBase(BaseAPIEx_DulkZQ* exchange, bool useCryptParam)
        : AuthAPI_SecureDisk(exchange, DiskPinProfile{useCryptParam, false, false}) {}
};

class AuthAPI_FPDiskType1 : public AuthAPI_FPDiskBase {
public:
    using AuthAPI_FPDiskBase::AuthAPI_FPDiskBase;
};

class AuthAPI_FPDiskType2 : public AuthAPI_FPDiskBase {
public:
    using AuthAPI_FPDiskBase::AuthAPI_FPDiskBase;
};

class AuthAPI_FPDiskType3 : public AuthAPI_FPDiskBase {
public:
    using AuthAPI_FPDiskBase::AuthAPI_FPDiskBase;
};
