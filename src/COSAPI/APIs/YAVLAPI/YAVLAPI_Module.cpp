/*
 * Turns the authenticator extras into module commands and their replies into results. A public
 * operation first calls checkEntry, then checks its arguments, builds the data bytes and hands
 * them to exchange, which composes the request, sends it through the derived class's transact and
 * maps the module's status to a return code. Operations on a finger put its index in the first
 * data byte. Readers keep the reply object on their own stack and copy from it only after exchange
 * returned OK, so a failed command leaves the caller's buffer and length untouched.
 */
#include "APIs/YAVLAPI/YAVLAPI_Module.h"

#include <cstring>
#include <new>
#include <vector>

#include "Protocols/RecvParser_SModule.h"

namespace {

// Longest module-frame payload (command byte and data): its length field
// has 16 bits.
constexpr size_t kMaxCommandData = 0xFFFF - 1;

// The output rule of the reading operations: a null buffer asks for the
// size; a short one is refused with *length left as it was.
uint32_t deliver(const uint8_t* data, size_t n, uint8_t* buffer, size_t* length) {
    // *length is output only here, so its value on entry does not matter for a size query.
    if (buffer == nullptr) {
        *length = n;
        return OK;
    }
    if (*length < n) return BUFFER_TOO_SMALL;
    // An empty reply may come with a null data pointer, which memcpy must not get even for zero
    // bytes.
    if (n != 0) std::memcpy(buffer, data, n);
    *length = n;
    return OK;
}

}  // namespace

// The non-throwing new leaves m_private null when memory is short; checkEntry then reports that on
// each call instead of the constructor throwing.
YAVLAPI_Module::YAVLAPI_Module(BaseAPIEx* base) : m_base(base), m_private(new (std::nothrow) uint8_t(0)) {}

YAVLAPI_Module::~YAVLAPI_Module() = default;

// Runs before the argument checks, so an unusable object is reported ahead of a bad argument, and
// transact is never reached with a null base.
uint32_t YAVLAPI_Module::checkEntry() const {
    if (m_base == nullptr) return BASEAPI_INVALID;
    if (!m_private) return API_PRIVATE_INVALID;
    return OK;
}

// Failures come from two levels: a code from composing or transact is returned as it is, while a
// status the module itself answered goes through receiveData2COSRet. The reply's data may be used
// only when the result is OK.
uint32_t YAVLAPI_Module::exchange(void* handle, const _cosDeviceContext* settings, uint8_t command,
                                  const uint8_t* data, size_t length, CmdSet_SModule& reply, bool readsData) {
    if (length > kMaxCommandData) return DATA_LEN_ERROR;
    CmdSet_SModule request;
    uint32_t rc = request.compose(command, length == 0 ? nullptr : data, length);
    if (rc != OK) return rc;
    if (readsData) {
        // Must come before transact, which fills the reply; a failure here ends the call with
        // nothing sent.
        rc = reply.resetInData();
        if (rc != OK) return rc;
    }
    rc = transact(handle, settings, request, reply);
    if (rc != OK) return rc;
    return RecvParser_SModule::receiveData2COSRet(reply.m_status);
}

// Index 255 is the last one accepted; 256 would turn into 0 in the cast. *index is written only on
// success.
uint32_t YAVLAPI_Module::fingerByte(const _COSAPI_FPRecord* finger, uint8_t* index) {
    if (finger == nullptr || finger->type != kFPRecordIndex) return ARGUMENTBAD;
    // Cut to one byte it would name another finger.
    if (finger->index > kMaxFingerIndex) return ARGUMENTBAD;
    *index = static_cast<uint8_t>(finger->index);
    return OK;
}

// The finger is checked first, so a bad record costs no exchange with the module.
uint32_t YAVLAPI_Module::readFingerData(void* handle, const _cosDeviceContext* settings, uint8_t command,
                                        const _COSAPI_FPRecord* finger, CmdSet_SModule& reply) {
    uint8_t index = 0;
    const uint32_t rc = fingerByte(finger, &index);
    if (rc != OK) return rc;
    return exchange(handle, settings, command, &index, 1, reply, true);
}

uint32_t YAVLAPI_Module::setSelfData(void* handle, const _cosDeviceContext* settings, const uint8_t* data,
                                     size_t length) {
    const uint32_t rc = checkEntry();
    if (rc != OK) return rc;
    if (data == nullptr) return ARGUMENTBAD;
    if (length != kSelfDataBytes) return DATA_LEN_ERROR;
    CmdSet_SModule reply;
    return exchange(handle, settings, YAVLCommand::kSetSelfData, data, length, reply, false);
}

// The command data is the index byte followed by the template, joined in one buffer because
// exchange takes a single block.
uint32_t YAVLAPI_Module::setTemplate(void* handle, const _cosDeviceContext* settings, const _COSAPI_FPRecord* finger,
                                     const uint8_t* data, size_t length) {
    uint32_t rc = checkEntry();
    if (rc != OK) return rc;
    uint8_t index = 0;
    if (data == nullptr || length == 0) return ARGUMENTBAD;
    rc = fingerByte(finger, &index);
    if (rc != OK) return rc;
    // The index byte takes one place: 65533 template bytes make 65534 in all, just what exchange
    // accepts. Checking before the allocation also keeps 1 + length from wrapping.
    if (length > kMaxCommandData - 1) return DATA_LEN_ERROR;
    std::vector<uint8_t> command;
    try {
        command.reserve(1 + length);
        command.push_back(index);
        command.insert(command.end(), data, data + length);
    } catch (const std::bad_alloc&) {
        return HOST_MEMORY;
    }
    CmdSet_SModule reply;
    return exchange(handle, settings, YAVLCommand::kSetTemplate, command.data(), command.size(), reply, false);
}

// A size query with a null buffer still runs the whole command, so asking for the size and then
// the data costs two exchanges, as does a retry after BUFFER_TOO_SMALL.
uint32_t YAVLAPI_Module::getTemplate(void* handle, const _cosDeviceContext* settings, const _COSAPI_FPRecord* finger,
                                     uint8_t* buffer, size_t* length) {
    uint32_t rc = checkEntry();
    if (rc != OK) return rc;
    if (length == nullptr) return ARGUMENTBAD;
    CmdSet_SModule reply;
    rc = readFingerData(handle, settings, YAVLCommand::kGetTemplate, finger, reply);
    if (rc != OK) return rc;
    return deliver(reply.m_inData, static_cast<size_t>(reply.m_inDataLen), buffer, length);
}

uint32_t YAVLAPI_Module::setHash(void* handle, const _cosDeviceContext* settings, const _COSAPI_FPRecord* finger,
                                 const uint8_t* hash, size_t length) {
    uint32_t rc = checkEntry();
    if (rc != OK) return rc;
    uint8_t data[1 + kHashBytes];
    if (hash == nullptr) return ARGUMENTBAD;
    rc = fingerByte(finger, &data[0]);
    if (rc != OK) return rc;
    // The copy below reads exactly kHashBytes, so any other length must be refused before it.
    if (length != kHashBytes) return DATA_LEN_ERROR;
    std::memcpy(data + 1, hash, kHashBytes);
    CmdSet_SModule reply;
    return exchange(handle, settings, YAVLCommand::kSetHash, data, sizeof data, reply, false);
}

uint32_t YAVLAPI_Module::getHash(void* handle, const _cosDeviceContext* settings, const _COSAPI_FPRecord* finger,
                                 uint8_t* buffer, size_t* length) {
    uint32_t rc = checkEntry();
    if (rc != OK) return rc;
    if (length == nullptr) return ARGUMENTBAD;
    CmdSet_SModule reply;
    rc = readFingerData(handle, settings, YAVLCommand::kGetHash, finger, reply);
    if (rc != OK) return rc;
    return deliver(reply.m_inData, static_cast<size_t>(reply.m_inDataLen), buffer, length);
}

uint32_t YAVLAPI_Module::setFingerName(void* handle, const _cosDeviceContext* settings, const _COSAPI_FPRecord* finger,
                                       const char* name) {
    uint32_t rc = checkEntry();
    if (rc != OK) return rc;
    // Zeroed in full because all 97 bytes are sent: the name "ab" travels as the index, two
    // characters and 94 zeros.
    uint8_t data[1 + kNameFieldBytes] = {};
    if (name == nullptr) return ARGUMENTBAD;
    rc = fingerByte(finger, &data[0]);
    if (rc != OK) return rc;
    // At least one zero always ends the name on the module.
    const size_t nameLength = strnlen(name, kNameFieldBytes);
    // strnlen stops at 96 when it meets no terminator, so the longest accepted name has 95
    // characters.
    if (nameLength >= kNameFieldBytes) return DATA_LEN_ERROR;
    std::memcpy(data + 1, name, nameLength);
    CmdSet_SModule reply;
    return exchange(handle, settings, YAVLCommand::kSetFingerName, data, sizeof data, reply, false);
}

uint32_t YAVLAPI_Module::getFingerName(void* handle, const _cosDeviceContext* settings, const _COSAPI_FPRecord* finger,
                                       char* buffer, size_t* length) {
    uint32_t rc = checkEntry();
    if (rc != OK) return rc;
    if (length == nullptr) return ARGUMENTBAD;
    CmdSet_SModule reply;
    rc = readFingerData(handle, settings, YAVLCommand::kGetFingerName, finger, reply);
    if (rc != OK) return rc;
    const size_t replyLength = static_cast<size_t>(reply.m_inDataLen);
    const void* zero = replyLength == 0 ? nullptr : std::memchr(reply.m_inData, 0, replyLength);
    // Without a zero byte the whole reply is the name; it is never read
    // past its end.
    const size_t characters =
        zero != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - reply.m_inData) : replyLength;
    // The size told to the caller includes the terminator: a reply holding "ab" and zeros gives 2
    // characters and needs 3 bytes. An empty reply gives an empty name and needs 1.
    const size_t needed = characters + 1;
    if (buffer == nullptr) {
        *length = needed;
        return OK;
    }
    // *length stays as it was here; the needed size comes from a call with a null buffer.
    if (*length < needed) return BUFFER_TOO_SMALL;
    if (characters != 0) std::memcpy(buffer, reply.m_inData, characters);
    buffer[characters] = '\0';
    *length = needed;
    return OK;
}

// The command bytes pass through unread as the data of one kFido command, and the reply data comes
// back the same way. The upper length limit is checked in exchange.
uint32_t YAVLAPI_Module::sendFidoCommand(void* handle, const _cosDeviceContext* settings, const uint8_t* command,
                                         size_t commandLength, uint8_t* buffer, size_t* length) {
    uint32_t rc = checkEntry();
    if (rc != OK) return rc;
    if (length == nullptr || command == nullptr || commandLength == 0) return ARGUMENTBAD;
    CmdSet_SModule reply;
    rc = exchange(handle, settings, YAVLCommand::kFido, command, commandLength, reply, true);
    if (rc != OK) return rc;
    return deliver(reply.m_inData, static_cast<size_t>(reply.m_inDataLen), buffer, length);
}

uint32_t YAVLAPI_Module::setMultiFingerFlag(void* handle, const _cosDeviceContext* settings, uint8_t on) {
    const uint32_t rc = checkEntry();
    if (rc != OK) return rc;
    // Any nonzero value counts as on, so 1 and 200 both send 0x55, while 0 sends 0xFF.
    const uint8_t flag = on != 0 ? kMultiFingerOn : kMultiFingerOff;
    CmdSet_SModule reply;
    return exchange(handle, settings, YAVLCommand::kSetMultiFinger, &flag, 1, reply, true);
}

// Only a first reply byte equal to kMultiFingerOn gives 1; kMultiFingerOff and any other value
// give 0. *on is written only on success.
uint32_t YAVLAPI_Module::getMultiFingerFlag(void* handle, const _cosDeviceContext* settings, uint8_t* on) {
    uint32_t rc = checkEntry();
    if (rc != OK) return rc;
    if (on == nullptr) return ARGUMENTBAD;
    CmdSet_SModule reply;
    rc = exchange(handle, settings, YAVLCommand::kGetMultiFinger, nullptr, 0, reply, true);
    if (rc != OK) return rc;
    // A good status can come without data, and then there is no first byte to read.
    if (reply.m_inDataLen == 0) return RECEIVE_DATA_INVALID;
    *on = reply.m_inData[0] == kMultiFingerOn ? 1 : 0;
    return OK;
}
