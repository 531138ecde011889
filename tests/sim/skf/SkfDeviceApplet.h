// The key as a whole: its device information and label, device
// authentication with its key (and the change of that key, plain or under
// secure messaging), and random numbers, whose first eight bytes become the
// card challenge that the next protected command is checked against.
#pragma once

#include "sim/skf/SkfCard.h"

namespace skfsim {

class SkfDeviceApplet : public SkfApplet {
public:
    std::optional<Answer> handle(SkfCard& card, CardState& state, const Apdu& apdu) override;

    // The device information record as the key sends it.
    static Bytes deviceInfo(const CardState& state);
};

}  // namespace skfsim
