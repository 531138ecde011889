// The device cores of the secure disks: for every COS type the factory
// selects one for, the exchange and the family classes of the bundle.
#include <gtest/gtest.h>

#include <typeinfo>
#include <vector>

#include "APIs/AuthAPI/disks/AuthAPI_DulkDisk.h"
#include "APIs/AuthAPI/disks/AuthAPI_FPDiskBase.h"
#include "APIs/AuthAPI/disks/AuthAPI_FPDiskQOLN.h"
#include "APIs/AuthAPI/disks/AuthAPI_Safe2Disk.h"
#include "APIs/BaseAPIEx/BaseAPIEx_DulkZQ.h"
#include "APIs/BaseAPIEx/BaseAPIEx_SafeDisk.h"
#include "APIs/DevAPI/disks/DevAPI_DulkDisk.h"
#include "APIs/DevAPI/disks/DevAPI_FPDiskQOLN.h"
#include "APIs/DevAPI/disks/DevAPI_SafeDisk.h"
#include "APIs/DiskAPI/disks/DiskAPI_DulkDisk.h"
#include "APIs/DiskAPI/disks/DiskAPI_FPDiskBase.h"
#include "APIs/DiskAPI/disks/DiskAPI_FPDiskQOLN.h"
#include "APIs/DiskAPI/disks/DiskAPI_Safe2Disk.h"
#include "APIs/DiskAPI/disks/DiskAPI_SafeDisk.h"
#include "APIs/FPAPI/disks/FPAPI_DulkDisk.h"
#include "APIs/FPAPI/disks/FPAPI_FPDiskBase.h"
#include "APIs/FPAPI/disks/FPAPI_FPDiskQOLN.h"
#include "APIs/TaxAPI/TaxAPI_TaxDisk.h"
#include "COSFactory.h"
#include "COSInstance.h"
#include "CoreTypes.h"

namespace {

// One expected bundle. The type_info pointers name exact classes, so a base class does not match a
// class derived from it. A null pointer in a column means that the slot must be empty for that COS
// type.
struct Row {
    _COSAPI_COSTYPE cosType;
    const std::type_info* exchange;
    const std::type_info* dev;
    const std::type_info* auth;
    const std::type_info* disk;
    const std::type_info* fp;
    const std::type_info* tax;
};

TEST(DiskCores, EveryCOSTypeGetsItsFamilies) {
    std::vector<Row> rows;
    // These three types share one full set of classes, so a single row body serves them all.
    for (_COSAPI_COSTYPE t : {13, 14, 15}) {
        rows.push_back({t, Type<BaseAPIEx_Dulk>(), Type<DevAPI_DulkDisk>(), Type<AuthAPI_DulkDisk>(),
                        Type<DiskAPI_DulkDisk>(), Type<FPAPI_DulkDisk>(), nullptr});
    }
    rows.push_back({17, Type<BaseAPIEx_DulkZQ>(), Type<DevAPI_FPDiskQOLN>(), Type<AuthAPI_FPDiskQOLN>(),
                    Type<DiskAPI_FPDiskQOLN>(), Type<FPAPI_FPDiskQOLN>(), nullptr});
    // Differs from type 17 only in the last column: 59 also carries a tax family, while 17 must
    // have none.
    rows.push_back({59, Type<BaseAPIEx_DulkZQ>(), Type<DevAPI_FPDiskQOLN>(), Type<AuthAPI_FPDiskQOLN>(),
                    Type<DiskAPI_FPDiskQOLN>(), Type<FPAPI_FPDiskQOLN>(), Type<TaxAPI_TaxDisk>()});
    // Types 22, 29 and 30 keep the same exchange class and differ only in the numbered variant of
    // their four families.
    rows.push_back({22, Type<BaseAPIEx_DulkZQ>(), Type<DevAPI_FPDiskType1>(), Type<AuthAPI_FPDiskType1>(),
                    Type<DiskAPI_FPDiskType1>(), Type<FPAPI_FPDiskType1>(), nullptr});
    rows.push_back({29, Type<BaseAPIEx_DulkZQ>(), Type<DevAPI_FPDiskType2>(), Type<AuthAPI_FPDiskType2>(),
                    Type<DiskAPI_FPDiskType2>(), Type<FPAPI_FPDiskType2>(), nullptr});
    rows.push_back({30, Type<BaseAPIEx_DulkZQ>(), Type<DevAPI_FPDiskType3>(), Type<AuthAPI_FPDiskType3>(),
                    Type<DiskAPI_FPDiskType3>(), Type<FPAPI_FPDiskType3>(), nullptr});
    // Here the FPDiskBase classes themselves are expected, not one of the numbered variants.
    rows.push_back({177, Type<BaseAPIEx_DulkZQ>(), Type<DevAPI_FPDiskBase>(), Type<AuthAPI_FPDiskBase>(),
                    Type<DiskAPI_FPDiskBase>(), Type<FPAPI_FPDiskBase>(), nullptr});
    // These two have neither an authentication nor a fingerprint family, hence the nulls in the
    // third and fifth class columns.
    for (_COSAPI_COSTYPE t : {19, 50}) {
        rows.push_back({t, Type<BaseAPIEx_SafeDisk>(), Type<DevAPI_SafeDisk>(), nullptr, Type<DiskAPI_SafeDisk>(),
                        nullptr, nullptr});
    }
    // Keeps the exchange and device classes of 19 and 50, but adds an authentication family and
    // uses another disk class.
    rows.push_back({175, Type<BaseAPIEx_SafeDisk>(), Type<DevAPI_SafeDisk>(), Type<AuthAPI_Safe2Disk>(),
                    Type<DiskAPI_Safe2Disk>(), nullptr, nullptr});
    for (const Row& row : rows) {
        COSInstance* instance = nullptr;
        // A fatal check, because the lines below dereference the instance; a failure here ends the
        // test and skips the remaining rows. The later checks are non-fatal, so one row can report
        // several wrong slots, with the streamed COS type telling which row it was.
        ASSERT_EQ(COSFactory::getCOSInstance(nullptr, row.cosType, &instance), OK) << row.cosType;
        EXPECT_EQ(TypeOf(instance->baseAPI()), row.exchange) << row.cosType;
        EXPECT_EQ(TypeOf(instance->devAPI()), row.dev) << row.cosType;
        EXPECT_EQ(TypeOf(instance->authAPI()), row.auth) << row.cosType;
        EXPECT_EQ(TypeOf(instance->diskAPI()), row.disk) << row.cosType;
        EXPECT_EQ(TypeOf(instance->fpAPI()), row.fp) << row.cosType;
        EXPECT_EQ(TypeOf(instance->taxAPI()), row.tax) << row.cosType;
        // These six slots must be null for every row, so they have no column in the table.
        EXPECT_EQ(instance->skfAPI(), nullptr);
        EXPECT_EQ(instance->readerAPI(), nullptr);
        EXPECT_EQ(instance->testAPI(), nullptr);
        EXPECT_EQ(instance->wjetAPI(), nullptr);
        EXPECT_EQ(instance->printerAPI(), nullptr);
        EXPECT_EQ(instance->eWalletAPI(), nullptr);
        // Released inside the loop, so each row's instance is given back before the next one is
        // requested.
        EXPECT_EQ(COSFactory::releaseCOSInstance(instance), OK);
    }
}

}  // namespace
