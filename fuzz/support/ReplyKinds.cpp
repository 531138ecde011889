/*
 * Builds reply objects by index and checks that the status found in them maps to a code the
 * library defines. One constant table ties a name, a maker and a status reader together;
 * MakeReplySet uses the maker of a row and ReplyStatusCode its reader, so both need the same index
 * for the same object. The order is to make the set, give it room with PrepareReply, let it be
 * filled and then ask for its status. The key loaders use fixed bytes, so the same input meets the
 * same key on each run. A failed check aborts the process.
 */
#include "ReplyKinds.h"

#include <cstdio>
#include <cstdlib>

#include "COSCommon.h"
#include "FuzzCheck.h"
#include "Protocols/CmdSet_BinStream.h"
#include "Protocols/CmdSet_LockModule.h"
#include "Protocols/CmdSet_LockModuleBin.h"
#include "Protocols/CmdSet_MEV.h"
#include "Protocols/CmdSet_Morvek.h"
#include "Protocols/CmdSet_PureBinStream.h"
#include "Protocols/CmdSet_RAQBinCmd.h"
#include "Protocols/CmdSet_RAQTextCmd.h"
#include "Protocols/CmdSet_Reader.h"
#include "Protocols/CmdSet_SModule.h"
#include "Protocols/CmdSet_SModuleBin.h"
#include "Protocols/CmdSet_Simplest.h"
#include "Protocols/CmdSet_UKey.h"
#include "Protocols/CmdSet_UKeyBin.h"
#include "Protocols/CmdSet_UKeyEx.h"
#include "Protocols/CmdSet_UKeyEx2.h"
#include "Protocols/CmdSet_UKeyEx_LittleEndian.h"
#include "Protocols/CmdSet_UartUKeyEx.h"
#include "Protocols/RecvParser_LockModule.h"
#include "Protocols/RecvParser_Morvek.h"
#include "Protocols/RecvParser_SKF.h"
#include "Protocols/RecvParser_SModule.h"
#include "Protocols/RecvParser_Simplest.h"

namespace {

using Maker = std::unique_ptr<CmdSet> (*)();
using StatusOf = uint32_t (*)(const CmdSet&);

// Gives each class a plain function of one signature, so that its address can sit in the constant
// table as a Maker.
template <class Set>
std::unique_ptr<CmdSet> make() {
    return std::make_unique<Set>();
}

uint32_t noStatus(const CmdSet&) { return OK; }

// Replies that end with an ISO 7816 status word.
template <class Set>
uint32_t statusWord(const CmdSet& reply) {
    // The cast is unchecked: reply must really be a Set, which holds when the same table row made
    // it.
    return RecvParser_SKF::receiveData2COSRet(static_cast<const Set&>(reply).m_sw);
}

uint32_t moduleStatus(const CmdSet& reply) {
    return RecvParser_SModule::receiveData2COSRet(static_cast<const CmdSet_SModule&>(reply).m_status);
}

uint32_t bridgeStatus(const CmdSet& reply) {
    return RecvParser_Simplest::receiveData2COSRet(static_cast<const CmdSet_Simplest&>(reply).m_status);
}

// This parser takes the command as well as the status, so both are read from the same reply.
uint32_t sectorStatus(const CmdSet& reply) {
    const auto& set = static_cast<const CmdSet_Morvek&>(reply);
    return RecvParser_Morvek::receiveData2COSRet(set.m_cmd, set.m_status);
}

uint32_t lockStatus(const CmdSet& reply) {
    return RecvParser_LockModule::receiveData2COSRet(static_cast<const CmdSet_LockModule&>(reply).m_code);
}

struct ReplyKind {
    const char* name;
    Maker make;
    StatusOf status;
};

// A row's position is its kind number, so moving a row changes what an index picks. The maker and
// the status reader of a row must name the same class, since the reader casts to it without a
// check.
constexpr ReplyKind kKinds[] = {
    {"CMDSET_SMODULE", make<CmdSet_SModule>, moduleStatus},
    {"CMDSET_SMODULEBIN", make<CmdSet_SModuleBin>, noStatus},
    {"CMDSET_BINSTREAM", make<CmdSet_BinStream>, noStatus},
    {"CMDSET_PUREBINSTREAM", make<CmdSet_PureBinStream>, noStatus},
    {"CMDSET_UKEY", make<CmdSet_UKey>, statusWord<CmdSet_UKey>},
    {"CMDSET_UKEYEX", make<CmdSet_UKeyEx>, statusWord<CmdSet_UKeyEx>},
    {"CMDSET_UKEYEX2", make<CmdSet_UKeyEx2>, statusWord<CmdSet_UKeyEx2>},
    {"CMDSET_UKEYEX_LITTLEENDIAN", make<CmdSet_UKeyEx_LittleEndian>, statusWord<CmdSet_UKeyEx_LittleEndian>},
    {"CMDSET_UARTUKEYEX", make<CmdSet_UartUKeyEx>, statusWord<CmdSet_UartUKeyEx>},
    {"CMDSET_UKEYBIN", make<CmdSet_UKeyBin>, noStatus},
    {"CMDSET_READER", make<CmdSet_Reader>, statusWord<CmdSet_Reader>},
    {"CMDSET_SIMPLEST", make<CmdSet_Simplest>, bridgeStatus},
    {"CMDSET_MORVEK", make<CmdSet_Morvek>, sectorStatus},
    {"CMDSET_LOCKMODULE", make<CmdSet_LockModule>, lockStatus},
    {"CMDSET_LOCKMODULEBIN", make<CmdSet_LockModuleBin>, noStatus},
    {"CMDSET_MEV", make<CmdSet_MEV>, noStatus},
    {"CMDSET_RAQBINCMD", make<CmdSet_RAQBinCmd>, statusWord<CmdSet_RAQBinCmd>},
    {"CMDSET_RAQTEXTCMD", make<CmdSet_RAQTextCmd>, statusWord<CmdSet_RAQTextCmd>},
};

// Session key and IV of the targets; any fixed bytes serve.
constexpr uint8_t kSessionKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                     0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
constexpr uint8_t kSessionIv[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                    0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};
// The disks' channel cipher takes a 32-byte key and no IV.
constexpr uint8_t kChannelKey[32] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe, 0x0f, 0x1e, 0x2d,
                                     0x3c, 0x4b, 0x5a, 0x69, 0x78, 0x87, 0x96, 0xa5, 0xb4, 0xc3, 0xd2,
                                     0xe1, 0xf0, 0x01, 0x12, 0x23, 0x34, 0x45, 0x56, 0x67, 0x78};

}  // namespace

size_t ReplyKindCount() { return std::size(kKinds); }

const char* ReplyKindName(size_t kind) { return kKinds[kind].name; }

// kind must be below ReplyKindCount(), as the table is indexed directly.
std::unique_ptr<CmdSet> MakeReplySet(size_t kind) {
    std::unique_ptr<CmdSet> set = kKinds[kind].make();
    // The table's name is the one the protocols dispatch on.
    FUZZ_CHECK(set->getName() == kKinds[kind].name);
    return set;
}

void CheckLibraryCode(uint32_t code) {
    // A range test with both ends included: a code defined outside these two bounds would abort
    // here until the bounds are moved.
    if (code == OK || (code >= UNKOWN && code <= DEV_FP_VERIFY_OK_WITHOUT_AUTH)) return;
    std::fprintf(stderr, "code 0x%x is no library code\n", code);
    std::abort();
}

uint32_t ReplyStatusCode(size_t kind, const CmdSet& reply) {
    const uint32_t code = kKinds[kind].status(reply);
    CheckLibraryCode(code);
    return code;
}

void CheckByteParsers(uint8_t first, uint8_t second) {
    CheckLibraryCode(RecvParser_SModule::receiveData2COSRet(first));
    CheckLibraryCode(RecvParser_Simplest::receiveData2COSRet(first));
    CheckLibraryCode(RecvParser_LockModule::receiveData2COSRet(first));
    CheckLibraryCode(RecvParser_SKF::fpState2COSRet(first));
    // The first byte becomes the high half: 0x90 and 0x00 give 0x9000.
    CheckLibraryCode(RecvParser_SKF::receiveData2COSRet(static_cast<uint16_t>(first << 8 | second)));
    // Here the first byte stands for the command and the second for the status, the order
    // sectorStatus uses.
    CheckLibraryCode(RecvParser_Morvek::receiveData2COSRet(first, second));
}

void PrepareReply(CmdSet& reply, ReplyBuffer buffer, uint64_t capacity) {
    if (buffer == ReplyBuffer::None) {
        reply.m_inDataLen = 0;
        return;
    }
    FUZZ_CHECK(reply.resetInData() == OK);
    // The reset has to come first because it gives the full room; Short then replaces the length
    // with capacity, while Full keeps what the reset set.
    if (buffer == ReplyBuffer::Short) reply.m_inDataLen = capacity;
}

void LoadSessionKey(CmdCryptParam& crypt) {
    // FUZZ_CHECK evaluates its condition exactly once and does not depend on NDEBUG, so calls that
    // do the work can stand inside it.
    FUZZ_CHECK(crypt.allocateBuffers());
    FUZZ_CHECK(crypt.setKey(kSessionKey, sizeof(kSessionKey)));
    FUZZ_CHECK(crypt.setIv(kSessionIv, sizeof(kSessionIv)));
}

void LoadChannelKey(CmdCryptParam& crypt) {
    FUZZ_CHECK(crypt.allocateBuffers());
    FUZZ_CHECK(crypt.setKey(kChannelKey, sizeof(kChannelKey)));
}
