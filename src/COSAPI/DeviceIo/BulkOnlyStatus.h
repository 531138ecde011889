// The command status wrapper that closes every bulk-only exchange, read as
// the disk sent it: 13 bytes, "USBS", the command's tag, the residue and the
// status byte.
#pragma once

#include <cstdint>

// Transport codes: OK for a wrapper of exactly kBulkOnlyCswBytes bytes with
// the signature, the command's tag and status 0 (passed); COMMAND_INVALID for
// status 1 (failed); COMMUNICATE_FAIL for any other status (a phase error);
// RECEIVE_DATA_INVALID for another length, no signature or another command's
// tag. The residue is not read.
uint32_t BulkOnly_CheckStatusWrapper(const unsigned char* csw, uint64_t len, uint32_t tag);

// True for a well-formed wrapper (13 bytes, "USBS") whose tag belongs to a
// command sent before the one with `tag`: the tag counter only grows, so an
// earlier tag lies less than half the counter's range below. Such a status
// came after its own command gave up and is no one's answer now.
bool BulkOnly_IsEarlierStatus(const unsigned char* csw, uint64_t len, uint32_t tag);
