// Containers inside an open application of the simulated key and the two
// certificates each holds (signing: flag 1, exchange: flag 0). Creating,
// deleting and importing need the user PIN; listing, opening, describing
// and exporting do not. A container's description is eleven bytes: key
// type, signing and exchange key bits, and whether each certificate is
// there.
#pragma once

#include "sim/skf/SkfCard.h"

namespace skfsim {

class SkfContainersApplet : public SkfApplet {
public:
    std::optional<Answer> handle(SkfCard& card, CardState& state, const Apdu& apdu) override;
};

}  // namespace skfsim
