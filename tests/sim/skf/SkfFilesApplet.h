// Files inside an open application of the simulated key, each guarded by
// its read and write rights against the application's verified PINs;
// creating one needs the application's create-file rights. Reads and
// writes address the file's first 64 KiB by a 16-bit offset. A read that
// starts past the end is refused; one that runs past it answers the bytes
// up to the end.
#pragma once

#include "sim/skf/SkfCard.h"

namespace skfsim {

class SkfFilesApplet : public SkfApplet {
public:
    // A larger file does not fit the key's memory.
    static constexpr uint32_t kMaxFileBytes = 1 << 20;

    std::optional<Answer> handle(SkfCard& card, CardState& state, const Apdu& apdu) override;
};

}  // namespace skfsim
