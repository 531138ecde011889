/*
 * Tracks how far one serial answer got, so that what the device may still send after a failure is
 * marked as owed on its handle. start() has to come before the first read of each answer, because
 * both flags last across reads. oweOn() then weighs the flags against the final code and places
 * the mark.
 */
#include "APIs/BaseAPIEx/SerialAnswer.h"

#include "APIs/BaseAPIEx/BaseAPIEx_SerialLine.h"
#include "COSCommon.h"
#include "DeviceIo/DeviceIo.h"

void SerialAnswer::start() {
    m_read = false;
    m_began = false;
}

uint32_t SerialAnswer::read(void* handle, const _deviceContext& ctx, uint8_t* out, uint64_t len, bool traced) {
    m_read = true;
    const uint32_t rc = BaseAPIEx_SerialLine::readExact(handle, ctx, out, len, traced);
    if (rc == OK && len > 0) m_began = true;
    return rc;
}

SerialAnswer::Left SerialAnswer::left(uint32_t rc) const {
    // A failure before any read leaves nothing owed.
    if (rc == OK || !m_read) return Left::Nothing;
    return !m_began && rc == DEV_TIMEOUT ? Left::Whole : Left::Rest;
}

void SerialAnswer::owe(void* handle, Left left, uint64_t limitMs) {
    if (handle == nullptr || left == Left::Nothing) return;
    auto* device = static_cast<DeviceIoHandle*>(handle);
    if (left == Left::Whole) {
        DeviceIo_MarkAnswerOwed(device, kDeviceIoOwedAsLastRead, 0);
    } else {
        DeviceIo_MarkAnswerOwed(device, kDeviceIoOwedRest, limitMs);
    }
}

void SerialAnswer::oweTries(void* handle, Left earlier, Left last, uint64_t limitMs) {
    // Whole then Nothing still takes the last path, so a later good try does not cancel the
    // missing answer.
    if (handle == nullptr || earlier != Left::Whole) {
        owe(handle, worse(earlier, last), limitMs);
        return;
    }
    DeviceIo_MarkAnswerOwed(static_cast<DeviceIoHandle*>(handle), kDeviceIoOwedWholeAsLastRead, limitMs);
}

uint32_t SerialAnswer::oweOn(void* handle, uint64_t limitMs, uint32_t rc) const {
    owe(handle, left(rc), limitMs);
    return rc;
}
