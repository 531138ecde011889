/*
 * Delivers everything but the last two bytes to the CmdSet and, once that succeeds, joins those
 * two high byte first: 0x90, 0x00 gives 0x9000.
 */
#include "Protocols/StatusWordReply.h"

namespace {
constexpr uint64_t kStatusWordBytes = 2;
}  // namespace

uint32_t StatusWordReply_Deliver(const uint8_t* in, uint64_t inLen, CmdSet* reply, uint16_t* sw) {
    if (in == nullptr || reply == nullptr || sw == nullptr) return ARGUMENTBAD;
    if (inLen < kStatusWordBytes) return RECEIVE_DATA_INVALID;
    // Cannot wrap after the length check; a bare status word gives 0.
    const uint64_t dataLen = inLen - kStatusWordBytes;
    const uint32_t rc = reply->deliverInData(in, dataLen);
    if (rc != OK) return rc;
    *sw = static_cast<uint16_t>((in[dataLen] << 8) | in[dataLen + 1]);
    return OK;
}
