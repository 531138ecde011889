// The fingerprint side of the simulated key (class 80): enrolment (F1),
// verification (F2, with or without a 16-bit value), deletion (F3: P1 0 all,
// else slot + 1), abort (F4), the capture state and the match list (F5 P1 0
// and 1), the template list (F6 80) and the 32-byte user identifier (7F).
// The key picks the slot of a new template: the lowest free one.
#pragma once

#include "sim/skf/SkfCard.h"

namespace skfsim {

class SkfFingerApplet : public SkfApplet {
public:
    std::optional<Answer> handle(SkfCard& card, CardState& state, const Apdu& apdu) override;
};

}  // namespace skfsim
