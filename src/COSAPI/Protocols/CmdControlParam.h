// The control record passed (or null) with every exchange call. Only the
// disk sector exchanges read it.
#pragma once

#include <cstdint>

struct CmdControlParam {
    // Nonzero (as a null record): keep re-reading while the disk answers
    // DEV_SECTOR_AGAIN; zero: return after the first read.
    uint8_t m_rereadWhileBusy = 1;
};

// The disk sector exchanges' reading of a control record.
inline bool CmdControlParam_RereadWhileBusy(const CmdControlParam* control) {
    return control == nullptr || control->m_rereadWhileBusy != 0;
}
