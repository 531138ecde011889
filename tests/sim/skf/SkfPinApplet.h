// The PINs of the applications: verification against a card challenge with
// a retry counter per PIN and lock-out when it runs out, change under the
// old PIN and unblock of the user PIN under the administrator PIN (both as
// secure-messaging commands), the PIN information, and the clearing of an
// application's security state.
#pragma once

#include "sim/skf/SkfCard.h"

namespace skfsim {

class SkfPinApplet : public SkfApplet {
public:
    std::optional<Answer> handle(SkfCard& card, CardState& state, const Apdu& apdu) override;
};

}  // namespace skfsim
