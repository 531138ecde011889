// How one command travels to an SKF key on each of its transports: the
// exchange object, the protocol parameters made fresh for every command and
// the crypt parameters. The SKF family and the keys' device management send
// through the same bindings.
#pragma once

#include <cstdint>

#include "APIs/BaseAPIEx/BaseAPIEx_6375Dramek.h"
#include "APIs/BaseAPIEx/BaseAPIEx_HIDKey.h"
#include "APIs/BaseAPIEx/BaseAPIEx_SerialFPModule.h"
#include "APIs/BaseAPIEx/BaseAPIEx_WBFKey.h"
#include "Protocols/ProtocalParam_6375Dramek.h"
#include "Protocols/ProtocalParam_HIDSKFKey.h"
#include "Protocols/ProtocalParam_SerialFPModule.h"
#include "Protocols/ProtocalParam_WBFKey.h"

namespace skf {

// A binding whose commands travel plain with the exchange's parameter
// record Param made fresh for each.
template <class ExchangeClass, class Param>
struct PlainBinding {
    using Exchange = ExchangeClass;
    static uint32_t send(Exchange* exchange, void* handle, const _cosDeviceContext* settings, const CmdSet* request,
                         CmdSet* reply) {
        Param param;
        return exchange->sendCommand(handle, settings, nullptr, nullptr, &param, request, reply);
    }
};

// HID report trains whose replies come on the channel of filter byte D0.
using HidBinding = PlainBinding<BaseAPIEx_HIDKey, ProtocalParam_HIDSKFKey>;

// "TRVX" C0 frames on the vendor-class pipes, chunked when the exchange is
// in cascade mode.
using UsbBinding = PlainBinding<BaseAPIEx_WBFKey, ProtocalParam_WBFKey>;

// Module frames on a serial line, encrypted while a session key is in force.
struct SerialBinding {
    using Exchange = BaseAPIEx_SerialFPModule;
    static uint32_t send(Exchange* exchange, void* handle, const _cosDeviceContext* settings, const CmdSet* request,
                         CmdSet* reply) {
        ProtocalParam_SerialFPModule param;
        return exchange->sendCommand(handle, settings, exchange->m_activeCryptParam, nullptr, &param, request, reply);
    }
};

// SAFE frames of class word 0x0470, each under a fresh tag drawn from the
// strong random source (a time-seeded generator would repeat tags within a
// second and let one command take another's answer).
struct SafeFrameBinding {
    using Exchange = BaseAPIEx_6375Dramek;
    static uint32_t send(Exchange* exchange, void* handle, const _cosDeviceContext* settings, const CmdSet* request,
                         CmdSet* reply) {
        ProtocalParam_6375Dramek param;
        const uint32_t rc = param.drawTag();
        if (rc != OK) return rc;
        return exchange->sendCommand(handle, settings, nullptr, nullptr, &param, request, reply);
    }
};

}  // namespace skf
