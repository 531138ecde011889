/*
 * Records a module command that ModuleFrame later wraps; the data is borrowed and must outlive
 * that call.
 */
#include "Protocols/CmdSet_SModule.h"

CmdSet_SModule::CmdSet_SModule() : CmdSet("CMDSET_SMODULE") {}

uint32_t CmdSet_SModule::compose(uint8_t cmd, const uint8_t* data, uint64_t len) {
    if (dataArgsMismatch(data, len)) return ARGUMENTBAD;
    m_cmd = cmd;
    m_data = data;
    m_dataLen = len;
    return OK;
}
