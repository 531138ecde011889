// The status words the simulated TF card answers with.
#pragma once

#include <cstdint>
#include <vector>

namespace simtfcard::sw {

using Bytes = std::vector<uint8_t>;

// SW1 comes first, then SW2. The handlers return a refusal as it stands, with no data before it,
// and put a successful command's data, if any, in front of kOk.
inline const Bytes kOk = {0x90, 0x00};
inline const Bytes kWrongLength = {0x67, 0x00};
inline const Bytes kLocked = {0x69, 0x83};
inline const Bytes kNotAllowed = {0x69, 0x85};
inline const Bytes kWrongData = {0x6A, 0x80};
inline const Bytes kNoSpace = {0x6A, 0x84};
inline const Bytes kWrongP1P2 = {0x6A, 0x86};
inline const Bytes kNotFound = {0x6A, 0x88};
inline const Bytes kWrongIns = {0x6D, 0x00};
inline const Bytes kFailed = {0x6F, 0x00};

}  // namespace simtfcard::sw
