// Without a transport every ECC and agreement operation answers
// BASEAPI_INVALID before it looks at a single argument, on every binding.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "APIs/SKFAPI/SKFAPI_6375Dramek.h"
#include "APIs/SKFAPI/SKFAPI_SKFKey.h"
#include "APIs/SKFAPI/SKFAPI_SKFSerial.h"
#include "APIs/SKFAPI/SKFAPI_SKFUKey.h"
#include "APIs/SKFAPI/SKFAPI_SKFUartUKey.h"

namespace {

// Every pointer null, every number 0 or out of range.
const std::function<uint32_t(SKFAPI&)> kOperations[] = {
    [](SKFAPI& s) { return s.genECCKeyPair(nullptr, nullptr, 0, 0, 0, nullptr, nullptr); },
    [](SKFAPI& s) {
        return s.importECCKeyPair(nullptr, nullptr, 0, 0, 0, 0, 0, nullptr, 0, 0, nullptr, 0, nullptr, 0);
    },
    [](SKFAPI& s) {
        // The 9 is the one number in this table that is not 0, so this entry also shows that a
        // nonzero value is not judged ahead of the transport.
        return s.eccSignData(nullptr, nullptr, 0, 0, 9, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr);
    },
    [](SKFAPI& s) { return s.eccVerify(nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); },
    [](SKFAPI& s) {
        return s.eccExportSessionKey(nullptr, nullptr, 0, 0, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr);
    },
    [](SKFAPI& s) {
        return s.eccExportSessionKeyEx(nullptr, nullptr, 0, 0, 0, 0, nullptr, 0, nullptr, nullptr, nullptr);
    },
    [](SKFAPI& s) { return s.extECCEncrypt(nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr); },
    [](SKFAPI& s) { return s.extECCDecrypt(nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr); },
    [](SKFAPI& s) { return s.extECCSign(nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr); },
    [](SKFAPI& s) {
        return s.generateAgreementDataWithECC(nullptr, nullptr, 0, 0, 0, nullptr, 0, nullptr, nullptr, nullptr,
                                              nullptr);
    },
    [](SKFAPI& s) {
        return s.generateAgreementDataAndKeyWithECC(nullptr, nullptr, 0, 0, 0, 0, nullptr, 0, 0, nullptr, 0, nullptr, 0,
                                                    nullptr, 0, nullptr, nullptr, nullptr, nullptr);
    },
    [](SKFAPI& s) {
        return s.generateKeyWithECC(nullptr, nullptr, 0, 0, 0, 0, nullptr, 0, 0, nullptr, 0, nullptr, 0, nullptr);
    },
    [](SKFAPI& s) { return s.exportPublicKey(nullptr, nullptr, 0, 0, 0, nullptr, nullptr, nullptr, nullptr); },
};

// Runs the 13 table entries on five bindings, 65 calls in total. Because the arguments are bad as
// well, a binding that checked one of them first would answer with another code, so the expected
// value pins the order of the checks and not just the failure.
TEST(SkfEccObjectChecks, NoTransportComesBeforeEveryArgument) {
    // The null given to each constructor is the missing transport. Holding the bindings as SKFAPI
    // pointers lets one table of calls serve the five classes; a further binding is covered once
    // it is added here.
    std::unique_ptr<SKFAPI> bindings[] = {
        std::make_unique<SKFAPI_6375Dramek>(nullptr),  std::make_unique<SKFAPI_SKFKey>(nullptr),
        std::make_unique<SKFAPI_SKFSerial>(nullptr),   std::make_unique<SKFAPI_SKFUKey>(nullptr),
        std::make_unique<SKFAPI_SKFUartUKey>(nullptr),
    };
    for (const std::unique_ptr<SKFAPI>& binding : bindings) {
        for (size_t i = 0; i < std::size(kOperations); ++i) {
            // The trace gives the position in kOperations counted from 0, so 2 means eccSignData.
            // It does not say which binding failed.
            SCOPED_TRACE(i);
            EXPECT_EQ(kOperations[i](*binding), BASEAPI_INVALID);
        }
    }
}

}  // namespace
