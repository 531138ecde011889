// One emulated disk for the disk exchange tests: a SCSI device "Generic"
// at /dev/sdb of its own testbed, whose node hands every SG_IO request to
// the given target, connected through the catalogue's SCSI row 16.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "DeviceIo/DeviceIo.h"
#include "DeviceIo/DeviceIoRet.h"
#include "sim/scsi/ScsiTestbed.h"

class DiskRig {
public:
    explicit DiskRig(scsisim::ScsiTarget* target) {
        EXPECT_TRUE(testbed.InMockEnvironment());
        scsisim::ScsiDeviceDescription desc;
        desc.blockName = "sdb";
        desc.blockMinor = 16;
        testbed.AddDevice(desc, target);
        DeviceIoEnumRecord record{};
        record.devType = 16;
        std::snprintf(record.path, sizeof record.path, "/dev/sdb");
        EXPECT_EQ(DeviceIo_Connect_Ex(&record, nullptr, &handle), DeviceIoRet::OK);
    }
    ~DiskRig() {
        if (handle != nullptr) DeviceIo_DisConnect_Ex(handle, nullptr);
    }
    DiskRig(const DiskRig&) = delete;
    DiskRig& operator=(const DiskRig&) = delete;

    std::vector<scsisim::SgRequest> requests() const { return testbed.Requests(); }

    scsisim::ScsiTestbed testbed;
    DeviceIoHandle* handle = nullptr;
};
