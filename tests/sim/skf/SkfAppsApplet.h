// Applications on the simulated key: create and delete (under device
// authentication), list, open and close. Opening answers ten bytes: the
// create-file rights, the two PIN retry limits, the application id and two
// zero bytes.
#pragma once

#include "sim/skf/SkfCard.h"

namespace skfsim {

class SkfAppsApplet : public SkfApplet {
public:
    std::optional<Answer> handle(SkfCard& card, CardState& state, const Apdu& apdu) override;
};

}  // namespace skfsim
