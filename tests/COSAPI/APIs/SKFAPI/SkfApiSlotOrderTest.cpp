// The virtual slots of the SKFAPI interface, in the order callers built
// against it expect: a caller reaches an operation by its slot, so one moved
// operation makes every caller of that slot run another one.
//
// The slot is read from the pointer to member, whose form the Itanium C++ ABI
// fixes: for a virtual function it holds the function's byte offset in the
// virtual table (plus one on x86-64; on ARM the virtual mark is the low bit of
// the adjustment instead). Constant evaluation may not look inside a pointer
// to member (std::bit_cast refuses it), so the table is checked when the test
// runs.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "APIs/SKFAPI/SKFAPI.h"

#ifndef __GXX_ABI_VERSION
#error "the slot check reads pointers to members in the Itanium C++ ABI form"
#endif

namespace {

struct MemberPointerForm {
    std::ptrdiff_t ptr;
    std::ptrdiff_t adj;
};

struct Slot {
    std::string name;
    bool isVirtual;
    std::ptrdiff_t index;
};

template <class F>
Slot slotOf(const char* name, F member) {
    static_assert(sizeof(F) == sizeof(MemberPointerForm), "pointer to member of two words");
    MemberPointerForm form{};
    std::memcpy(&form, &member, sizeof form);
#if defined(__arm__) || defined(__aarch64__)
    const bool isVirtual = (form.adj & 1) != 0;
    const std::ptrdiff_t offset = form.ptr;
#else
    const bool isVirtual = (form.ptr & 1) != 0;
    const std::ptrdiff_t offset = form.ptr - 1;
#endif
    return {name, isVirtual, offset / static_cast<std::ptrdiff_t>(sizeof(void*))};
}

#define SKF_SLOT(op) slotOf(#op, &SKFAPI::op)

// The slots in order; the complete and the deleting destructor take the two
// slots after doCmdMAC.
constexpr std::ptrdiff_t kDestructorSlots = 2;
constexpr std::ptrdiff_t kFirstAfterDestructors = 8;

std::vector<Slot> specifiedOrder() {
    return {
        SKF_SLOT(checkSignType), SKF_SLOT(checkPinType), SKF_SLOT(checkPaddingType), SKF_SLOT(checkHashAlg),
        SKF_SLOT(getAlgBlockLen), SKF_SLOT(getAlgKeyLen), SKF_SLOT(encryptCmd), SKF_SLOT(doCmdMAC),
        // The destructors.
        SKF_SLOT(setLabel), SKF_SLOT(getDevInfo), SKF_SLOT(devAuth), SKF_SLOT(changeDevAuthKey),
        SKF_SLOT(changeDevAuthKey_Plain), SKF_SLOT(genRandom), SKF_SLOT(verifyPin), SKF_SLOT(changePin),
        SKF_SLOT(unlockPin), SKF_SLOT(getPinInfo), SKF_SLOT(clearSecureState), SKF_SLOT(createApplication),
        SKF_SLOT(enumApplication), SKF_SLOT(deleteApplication), SKF_SLOT(openApplication),
        SKF_SLOT(closeApplication), SKF_SLOT(createFile), SKF_SLOT(deleteFile), SKF_SLOT(enumFiles),
        SKF_SLOT(getFileInfo), SKF_SLOT(readFile), SKF_SLOT(writeFile), SKF_SLOT(createContainer),
        SKF_SLOT(openContainer), SKF_SLOT(closeContainer), SKF_SLOT(enumContainer), SKF_SLOT(deleteContainer),
        SKF_SLOT(getContainerInfo), SKF_SLOT(importCertificate), SKF_SLOT(exportCertificate),
        SKF_SLOT(genECCKeyPair), SKF_SLOT(importECCKeyPair), SKF_SLOT(eccSignData), SKF_SLOT(eccVerify),
        SKF_SLOT(eccExportSessionKey), SKF_SLOT(eccExportSessionKeyEx), SKF_SLOT(extECCEncrypt),
        SKF_SLOT(extECCDecrypt), SKF_SLOT(extECCSign), SKF_SLOT(generateAgreementDataWithECC),
        SKF_SLOT(generateAgreementDataAndKeyWithECC), SKF_SLOT(generateKeyWithECC), SKF_SLOT(exportPublicKey),
        SKF_SLOT(importSessionKey), SKF_SLOT(importSymmKey), SKF_SLOT(setSymmKey), SKF_SLOT(encryptInit),
        SKF_SLOT(encrypt), SKF_SLOT(encryptUpdate), SKF_SLOT(encryptFinal), SKF_SLOT(decryptInit),
        SKF_SLOT(decrypt), SKF_SLOT(decryptUpdate), SKF_SLOT(decryptFinal), SKF_SLOT(digestInit),
        SKF_SLOT(digest), SKF_SLOT(digestUpdate), SKF_SLOT(digestFinal), SKF_SLOT(macInit), SKF_SLOT(mac),
        SKF_SLOT(macUpdate), SKF_SLOT(macFinal), SKF_SLOT(destroySessionKey), SKF_SLOT(genExtRSAKey),
        SKF_SLOT(genRSAKeyPair), SKF_SLOT(importRSAKeyPair), SKF_SLOT(RSASignData), SKF_SLOT(RSAVerify),
        SKF_SLOT(RSAExportSessionKey), SKF_SLOT(RSAExportSessionKeyEx), SKF_SLOT(extRSAPubKeyOperation),
        SKF_SLOT(extRSAPriKeyOperation), SKF_SLOT(sendCommand),
    };
}

#undef SKF_SLOT

// A virtual added by a derived class takes the first slot after the
// interface's own: the table above leaves none out.
struct AfterTheInterface : SKFAPI {
    virtual void afterLast() = 0;
};

TEST(SkfApiSlotOrder, EveryOperationSitsInItsSlot) {
    const std::vector<Slot> slots = specifiedOrder();
    for (std::ptrdiff_t i = 0; i < static_cast<std::ptrdiff_t>(slots.size()); ++i) {
        const Slot& slot = slots[static_cast<size_t>(i)];
        const std::ptrdiff_t expected = i < kFirstAfterDestructors ? i : i + kDestructorSlots;
        EXPECT_TRUE(slot.isVirtual) << slot.name;
        EXPECT_EQ(slot.index, expected) << slot.name;
    }
    EXPECT_EQ(slotOf("afterLast", &AfterTheInterface::afterLast).index,
              static_cast<std::ptrdiff_t>(slots.size()) + kDestructorSlots);
}

// The case the order guards against: a session key is ended through the slot
// after the MACs, not through the one before the ciphers.
TEST(SkfApiSlotOrder, DestroySessionKeyFollowsTheMacsAndPrecedesRsa) {
    const Slot destroy = slotOf("destroySessionKey", &SKFAPI::destroySessionKey);
    EXPECT_EQ(destroy.index, slotOf("macFinal", &SKFAPI::macFinal).index + 1);
    EXPECT_EQ(destroy.index, slotOf("genExtRSAKey", &SKFAPI::genExtRSAKey).index - 1);
    EXPECT_EQ(slotOf("encryptInit", &SKFAPI::encryptInit).index,
              slotOf("setSymmKey", &SKFAPI::setSymmKey).index + 1);
}

}  // namespace
