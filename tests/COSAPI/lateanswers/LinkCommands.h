// One command through an exchange object, as the late-answer tests send it
// on every link: a module command (as a command code, or as a frame the
// caller heads itself), an APDU, or a command of plain bytes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "COSCommon.h"
#include "DeviceIo/DeviceIo.h"
#include "Protocols/CmdSet_BinStream.h"
#include "Protocols/CmdSet_SModule.h"
#include "Protocols/CmdSet_SModuleBin.h"
#include "Protocols/CmdSet_UKey.h"
#include "sim/ByteJoin.h"

namespace lateanswers {

// Module command code with no data, under the transport's parameters (none
// where param is null); the reply is the status, then the data. A receive
// parser, where given, sends it through the exchange's retrying form.
template <typename Param, typename Exchange, typename... Parser>
uint32_t SendModuleCommand(Exchange& exchange, DeviceIoHandle* handle, const _cosDeviceContext* settings,
                           Param* param, uint8_t code, std::vector<uint8_t>* reply, Parser*... parser) {
    CmdSet_SModule request;
    uint32_t rc = request.compose(code, nullptr, 0);
    if (rc != OK) return rc;
    CmdSet_SModule answer;
    rc = answer.resetInData();
    if (rc != OK) return rc;
    rc = exchange.sendCommand(handle, settings, nullptr, nullptr, param, &request, &answer, parser...);
    if (rc == OK) *reply = simbytes::Joined({answer.m_status}, std::span(answer.m_inData, answer.m_inDataLen));
    return rc;
}

// A four-byte APDU (CLA INS P1 P2); the reply is the data, then the status
// word.
template <typename Param, typename Exchange>
uint32_t SendApdu(Exchange& exchange, DeviceIoHandle* handle, const _cosDeviceContext* settings, Param* param,
                  const std::vector<uint8_t>& apdu, std::vector<uint8_t>* reply) {
    CmdSet_UKey request;
    uint32_t rc = request.compose(apdu.at(0), apdu.at(1), apdu.at(2), apdu.at(3));
    if (rc != OK) return rc;
    CmdSet_UKey answer;
    rc = answer.resetInData();
    if (rc != OK) return rc;
    rc = exchange.sendCommand(handle, settings, nullptr, nullptr, param, &request, &answer);
    if (rc == OK) {
        reply->assign(answer.m_inDataLen + 2, 0);
        std::copy(answer.m_inData, answer.m_inData + answer.m_inDataLen, reply->begin());
        (*reply)[answer.m_inDataLen] = static_cast<uint8_t>(answer.m_sw >> 8);
        (*reply)[answer.m_inDataLen + 1] = static_cast<uint8_t>(answer.m_sw);
    }
    return rc;
}

// The bytes as one command of a byte-stream set (raw bytes, or a frame the
// caller built), its answer read into room bytes (the whole answer buffer
// when none is given); the reply is the answer's bytes.
template <typename Param, typename Set = CmdSet_BinStream, typename Exchange>
uint32_t SendBytes(Exchange& exchange, DeviceIoHandle* handle, const _cosDeviceContext* settings, Param* param,
                   const std::vector<uint8_t>& bytes, std::optional<size_t> room, std::vector<uint8_t>* reply) {
    Set request;
    uint32_t rc = request.compose(bytes.data(), bytes.size());
    if (rc != OK) return rc;
    Set answer;
    rc = answer.resetInData();
    if (rc != OK) return rc;
    if (room.has_value()) answer.m_inDataLen = *room;
    rc = exchange.sendCommand(handle, settings, nullptr, nullptr, param, &request, &answer);
    if (rc == OK) reply->assign(answer.m_inData, answer.m_inData + answer.m_inDataLen);
    return rc;
}

// Module command code with no data as a frame the caller heads, the module
// frame's head before the code; the reply is the answer's frame without its
// CRC.
template <typename Param, typename Exchange>
uint32_t SendModuleFrame(Exchange& exchange, DeviceIoHandle* handle, const _cosDeviceContext* settings,
                         Param* param, uint8_t code, std::vector<uint8_t>* reply) {
    // Sync, flag 0 and a payload of one byte.
    const std::vector<uint8_t> frame =
        simbytes::Joined({0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01}, std::vector<uint8_t>{code});
    return SendBytes<Param, CmdSet_SModuleBin>(exchange, handle, settings, param, frame, std::nullopt, reply);
}

}  // namespace lateanswers
