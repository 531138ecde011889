/*
 * Ties the message channel and block node functions into two function lists and registers three
 * device types with them. Two of the types share the message channel list.
 */
#include "DeviceIo/LocalChannelRows.h"

#include <mutex>

#include "DeviceIo/BlockNode.h"
#include "DeviceIo/DeviceIoRet.h"
#include "DeviceIo/MessageChannel.h"

const DevFuncList g_MessageChannel_FuncList = {MessageChannel_EnumDevice_Ex, MessageChannel_Connect_Ex,
                                               MessageChannel_DisConnect_Ex, MessageChannel_SendCmd_Ex,
                                               MessageChannel_Reset_Ex};
const DevFuncList g_BlockNode_FuncList = {BlockNode_EnumDevice_Ex, BlockNode_Connect_Ex, BlockNode_DisConnect_Ex,
                                          BlockNode_SendCmd_Ex, BlockNode_Reset_Ex};

extern "C" uint32_t DeviceIo_AddLocalChannelRows(void) {
    static std::once_flag once;
    static uint32_t result = DeviceIoRet::OK;
    // Concurrent first callers wait here until the rows are processed, so result can be read
    // afterwards without a lock.
    std::call_once(once, [] {
        const struct {
            uint32_t devType;
            const DevFuncList* list;
        } rows[] = {
            {kDevTypeSafeFrameKey, &g_MessageChannel_FuncList},
            {kDevTypeCCoreTF, &g_MessageChannel_FuncList},
            {kDevTypeCCoreBlockDisk, &g_BlockNode_FuncList},
        };
        for (const auto& row : rows) {
            result = DeviceIo_AddUserDeviceType(row.devType, row.list);
            // The first failure ends the loop. Rows added before it stay registered, and no later
            // call tries the rest.
            if (result != DeviceIoRet::OK) return;
        }
    });
    return result;
}
