/*
 * Creates, copies and releases the objects that callers exchange with the library interface: byte
 * blobs, fingerprint records, the messages and results that embed such a record, and
 * secure-connection records made of blobs. Bytes passed in are copied, so these objects own their
 * bytes until the matching Free or Delete function is called. Arrays share one pair of templates,
 * which apply each type's own init and release function; secure-connection records share another
 * pair, driven by field tables. Blobs and bytes come from new and arrays from calloc, so the ways
 * of releasing them must not be mixed.
 */
#include "COSAPI_Types.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Null means out of memory and nothing else, because new uint8_t[0] gives a non-null pointer. With
// n == 0 the source is not read and may be null, which COSAPI_CopyFPRecord relies on. The result
// is released with delete[].
uint8_t* copyBytes(const void* source, size_t n) {
    uint8_t* bytes = new (std::nothrow) uint8_t[n];
    if (bytes != nullptr && n != 0) {
        std::memcpy(bytes, source, n);
    }
    return bytes;
}

// Arrays of records live in malloc'ed memory so that callers release them
// with the matching COSAPI_Delete* helper alone.
template <class Record>
uint32_t newRecordArray(size_t n, Record** out, uint32_t (*init)(Record*)) {
    if (out == nullptr) {
        return ARGUMENTBAD;
    }
    // One element at least, so that an empty array is still a valid pointer.
    auto* records = static_cast<Record*>(std::calloc(n == 0 ? 1 : n, sizeof(Record)));
    *out = records;
    // *out is already set, so the caller finds null there after a failure. calloc also returns
    // null when n times the record size overflows.
    if (records == nullptr) {
        return HOST_MEMORY;
    }
    // The result of init can be ignored: the init functions used here fail only on a null pointer,
    // which &records[i] is not.
    for (size_t i = 0; i < n; ++i) {
        init(&records[i]);
    }
    return OK;
}

// n has to be the count used at creation. std::free knows nothing of the bytes a record owns, so
// with 5 records and an n of 3 the bytes of records 3 and 4 would be lost.
template <class Record>
void deleteRecordArray(Record* records, size_t n, uint32_t (*release)(Record*)) {
    if (records == nullptr) {
        return;
    }
    for (size_t i = 0; i < n; ++i) {
        release(&records[i]);
    }
    std::free(records);
}

// One (pointer, length) pair of a secure-connection constructor.
struct BlobSource {
    // Borrowed from the caller; the record receives a copy and keeps no pointer to it.
    const void* data;
    size_t length;
};

// Secure-connection records are plain rows of owned blobs; each record type
// is described once by the list of its fields, in order.
template <class Record, size_t N>
using BlobFields = _COSAPI_DATA_BLOB* Record::* const (&)[N];

// Clears the caller's pointer, so a second call on the same variable returns ARGUMENTBAD rather
// than freeing twice. That code has two meanings: there was nothing to free, or the record was
// freed although a field was missing.
template <class Record, size_t N>
uint32_t releaseBlobRecord(BlobFields<Record, N> fields, Record** p) {
    if (p == nullptr || *p == nullptr) {
        return ARGUMENTBAD;
    }
    Record* record = *p;
    // A missing field is reported, but the fields after it are released too:
    // leaving them behind would leak the whole record.
    uint32_t result = OK;
    for (auto field : fields) {
        if (record->*field == nullptr) {
            result = ARGUMENTBAD;
            continue;
        }
        COSAPI_DataBlob_Free(&(record->*field));
    }
    delete record;
    *p = nullptr;
    return result;
}

// sources[i] fills fields[i]. The shared N makes the compiler refuse arrays of different lengths,
// but not a different order. *out is written only on full success and otherwise keeps its old
// value.
template <class Record, size_t N>
uint32_t buildBlobRecord(BlobFields<Record, N> fields, const BlobSource (&sources)[N], Record** out) {
    if (out == nullptr) {
        return ARGUMENTBAD;
    }
    // Every input is checked before the first allocation, so a bad argument needs no cleanup.
    for (const BlobSource& source : sources) {
        if (source.data == nullptr || source.length == 0) {
            return ARGUMENTBAD;
        }
    }
    // The braces set the fields to null, which the cleanup below needs to recognise fields that
    // were not reached.
    Record* record = new (std::nothrow) Record{};
    if (record == nullptr) {
        return HOST_MEMORY;
    }
    for (size_t i = 0; i < N; ++i) {
        uint32_t rc = COSAPI_DataBlob_New(&(record->*fields[i]));
        if (rc == OK && record->*fields[i] == nullptr) {
            rc = HOST_MEMORY;
        }
        if (rc == OK) {
            rc = COSAPI_DataBlob_Set(record->*fields[i], sources[i].data, sources[i].length);
        }
        if (rc != OK) {
            // If copying fails at i = 3 of ten fields, fields 0 to 3 hold blobs and are freed,
            // while 4 to 9 are still null and skipped.
            for (auto field : fields) {
                if (record->*field != nullptr) {
                    COSAPI_DataBlob_Free(&(record->*field));
                }
            }
            delete record;
            return rc;
        }
    }
    *out = record;
    return OK;
}

using HandshakeHost = _COSAPI_SDCP_Handshake_Host;
using HandshakeDevice = _COSAPI_SDCP_Handshake_Device;
using ReconnectHost = _COSAPI_SDCP_Reconnect_Host;
using ReconnectDevice = _COSAPI_SDCP_Reconnect_Device;

// Construction and release both use this table, so a field left out would be neither filled nor
// freed.
constexpr _COSAPI_DATA_BLOB* HandshakeHost::* kHandshakeHostFields[] = {
    &HandshakeHost::hostRandom,
    &HandshakeHost::hostPublicKey,
};

constexpr _COSAPI_DATA_BLOB* HandshakeDevice::* kHandshakeDeviceFields[] = {
    &HandshakeDevice::deviceRandom,      &HandshakeDevice::modelCertificate, &HandshakeDevice::caCertificate1,
    &HandshakeDevice::caCertificate2,    &HandshakeDevice::devicePublicKey,  &HandshakeDevice::firmwarePublicKey,
    &HandshakeDevice::firmwareHash,      &HandshakeDevice::modelSignature,   &HandshakeDevice::deviceSignature,
    &HandshakeDevice::mac,
};

constexpr _COSAPI_DATA_BLOB* ReconnectHost::* kReconnectHostFields[] = {&ReconnectHost::hostRandom};

constexpr _COSAPI_DATA_BLOB* ReconnectDevice::* kReconnectDeviceFields[] = {&ReconnectDevice::mac};

}  // namespace

extern "C" {

uint32_t COSAPI_DataBlob_New(_COSAPI_DATA_BLOB** out) {
    if (out == nullptr) {
        return ARGUMENTBAD;
    }
    *out = new (std::nothrow) _COSAPI_DATA_BLOB{nullptr, 0};
    return *out == nullptr ? HOST_MEMORY : OK;
}

// Old bytes are released before the copy, so source must not point into the blob's own data, and
// after HOST_MEMORY the blob is empty. An n of 0 is refused and leaves the contents alone;
// COSAPI_DataBlob_Clear is the way to empty a blob.
uint32_t COSAPI_DataBlob_Set(_COSAPI_DATA_BLOB* blob, const void* source, size_t n) {
    if (blob == nullptr || source == nullptr || n == 0) {
        return ARGUMENTBAD;
    }
    COSAPI_DataBlob_Clear(blob);
    blob->data = copyBytes(source, n);
    if (blob->data == nullptr) {
        return HOST_MEMORY;
    }
    blob->length = n;
    return OK;
}

uint32_t COSAPI_DataBlob_Clear(_COSAPI_DATA_BLOB* blob) {
    if (blob == nullptr) {
        return ARGUMENTBAD;
    }
    delete[] blob->data;
    // Without this reset a second clear would delete the same bytes twice.
    blob->data = nullptr;
    blob->length = 0;
    return OK;
}

uint32_t COSAPI_DataBlob_Free(_COSAPI_DATA_BLOB** blob) {
    if (blob == nullptr || *blob == nullptr) {
        return ARGUMENTBAD;
    }
    COSAPI_DataBlob_Clear(*blob);
    delete *blob;
    *blob = nullptr;
    return OK;
}

// Frees nothing and reads nothing, so it suits fresh memory. A record that owns bytes goes to
// COSAPI_FreeFPRecord instead.
uint32_t COSAPI_InitFPRecord(_COSAPI_FPRecord* record) {
    if (record == nullptr) {
        return ARGUMENTBAD;
    }
    record->type = kFPRecordEmpty;
    record->index = 0;
    record->length = 0;
    return OK;
}

uint32_t COSAPI_InitFPRecord_Index(_COSAPI_FPRecord* record, size_t index) {
    if (record == nullptr) {
        return ARGUMENTBAD;
    }
    record->type = kFPRecordIndex;
    record->index = index;
    return OK;
}

// The record must be initialised, because its type is read to decide whether old bytes have to be
// deleted. A length of 0 is accepted and gives an empty, non-null buffer.
uint32_t COSAPI_InitFPRecord_Data(_COSAPI_FPRecord* record, const void* source, size_t n) {
    if (record == nullptr || source == nullptr) {
        return ARGUMENTBAD;
    }
    if (record->type == kFPRecordData) {
        delete[] record->data;
    }
    record->type = kFPRecordData;
    record->data = copyBytes(source, n);
    // The type stays kFPRecordData with a null pointer, which a later release handles because
    // delete[] accepts null.
    if (record->data == nullptr) {
        record->length = 0;
        return HOST_MEMORY;
    }
    record->length = n;
    return OK;
}

// Same rules as COSAPI_InitFPRecord_Data, but the n bytes are left uninitialised and must be
// written before they are read.
uint32_t COSAPI_InitFPRecord_Buffer(_COSAPI_FPRecord* record, size_t n) {
    if (record == nullptr) {
        return ARGUMENTBAD;
    }
    if (record->type == kFPRecordData) {
        delete[] record->data;
    }
    record->type = kFPRecordData;
    record->data = new (std::nothrow) uint8_t[n];
    if (record->data == nullptr) {
        record->length = 0;
        return HOST_MEMORY;
    }
    record->length = n;
    return OK;
}

uint32_t COSAPI_FreeFPRecord(_COSAPI_FPRecord* record) {
    if (record == nullptr) {
        return ARGUMENTBAD;
    }
    if (record->type == kFPRecordData) {
        delete[] record->data;
    }
    return COSAPI_InitFPRecord(record);
}

// Makes a deep copy, after which each record owns separate bytes. destination must be initialised,
// since its old content is freed first. An empty source yields ARGUMENTBAD, and by then
// destination has already lost what it held.
uint32_t COSAPI_CopyFPRecord(_COSAPI_FPRecord* destination, const _COSAPI_FPRecord* source) {
    if (destination == nullptr || source == nullptr) {
        return ARGUMENTBAD;
    }
    // A record copied onto itself already holds what it would receive;
    // freeing the destination first would free the source's bytes.
    if (destination == source) {
        return (source->type == kFPRecordIndex || source->type == kFPRecordData) ? OK : ARGUMENTBAD;
    }
    COSAPI_FreeFPRecord(destination);
    destination->type = source->type;
    switch (source->type) {
        case kFPRecordIndex:
            destination->index = source->index;
            return OK;
        case kFPRecordData:
            // A length without bytes cannot be copied. Null is stored first because destination
            // already has the data type and a later release will delete its pointer.
            if (source->data == nullptr && source->length != 0) {
                destination->data = nullptr;
                return ARGUMENTBAD;
            }
            destination->data = copyBytes(source->data, source->length);
            if (destination->data == nullptr) {
                return HOST_MEMORY;
            }
            destination->length = source->length;
            return OK;
        default:
            return ARGUMENTBAD;
    }
}

uint32_t COSAPI_NewFPRecord(size_t n, _COSAPI_FPRecord** out) {
    return newRecordArray(n, out, COSAPI_InitFPRecord);
}

void COSAPI_DeleteFPRecord(_COSAPI_FPRecord* records, size_t n) {
    deleteRecordArray(records, n, COSAPI_FreeFPRecord);
}

uint32_t COSAPI_InitEnrollFPMessage(_COSAPI_EnrollFPMessage* message) {
    if (message == nullptr) {
        return ARGUMENTBAD;
    }
    COSAPI_InitFPRecord(&message->record);
    message->pressCount = 0;
    message->option1 = false;
    message->option2 = false;
    message->option3 = false;
    return OK;
}

uint32_t COSAPI_FreeEnrollFPMessage(_COSAPI_EnrollFPMessage* message) {
    if (message == nullptr) {
        return ARGUMENTBAD;
    }
    COSAPI_FreeFPRecord(&message->record);
    message->pressCount = 0;
    message->option1 = false;
    message->option2 = false;
    message->option3 = false;
    return OK;
}

uint32_t COSAPI_NewEnrollFPMessage(size_t n, _COSAPI_EnrollFPMessage** out) {
    return newRecordArray(n, out, COSAPI_InitEnrollFPMessage);
}

void COSAPI_DeleteEnrollFPMessage(_COSAPI_EnrollFPMessage* messages, size_t n) {
    deleteRecordArray(messages, n, COSAPI_FreeEnrollFPMessage);
}

// Overwrites the message without freeing anything; a message in use goes to
// COSAPI_FreeVerifyFPMessage.
uint32_t COSAPI_InitVerifyFPMessage(_COSAPI_VerifyFPMessage* message) {
    if (message == nullptr) {
        return ARGUMENTBAD;
    }
    std::memset(static_cast<void*>(message), 0, sizeof(*message));
    return OK;
}

uint32_t COSAPI_FreeVerifyFPMessage(_COSAPI_VerifyFPMessage* message) {
    if (message == nullptr) {
        return ARGUMENTBAD;
    }
    // Only an embedded record is the message's own; a list stays the caller's.
    if (message->kind == kVerifyFPMessageRecord) {
        COSAPI_FreeFPRecord(&message->record);
    }
    return COSAPI_InitVerifyFPMessage(message);
}

uint32_t COSAPI_NewVerifyFPMessage(size_t n, _COSAPI_VerifyFPMessage** out) {
    return newRecordArray(n, out, COSAPI_InitVerifyFPMessage);
}

void COSAPI_DeleteVerifyFPMessage(_COSAPI_VerifyFPMessage* messages, size_t n) {
    deleteRecordArray(messages, n, COSAPI_FreeVerifyFPMessage);
}

uint32_t COSAPI_InitVerifyFPResult(_COSAPI_VerifyFPResult* result) {
    if (result == nullptr) {
        return ARGUMENTBAD;
    }
    COSAPI_InitFPRecord(&result->record);
    result->matchValue = 0;
    return OK;
}

uint32_t COSAPI_FreeVerifyFPResult(_COSAPI_VerifyFPResult* result) {
    if (result == nullptr) {
        return ARGUMENTBAD;
    }
    COSAPI_FreeFPRecord(&result->record);
    result->matchValue = 0;
    return OK;
}

uint32_t COSAPI_NewVerifyFPResult(size_t n, _COSAPI_VerifyFPResult** out) {
    return newRecordArray(n, out, COSAPI_InitVerifyFPResult);
}

void COSAPI_DeleteVerifyFPResult(_COSAPI_VerifyFPResult* results, size_t n) {
    deleteRecordArray(results, n, COSAPI_FreeVerifyFPResult);
}

uint32_t COSAPI_SDCP_Handshake_Host_New(const void* hostRandom, size_t hostRandomLength, const void* hostPublicKey,
                                        size_t hostPublicKeyLength, _COSAPI_SDCP_Handshake_Host** out) {
    const BlobSource sources[] = {{hostRandom, hostRandomLength}, {hostPublicKey, hostPublicKeyLength}};
    return buildBlobRecord(kHandshakeHostFields, sources, out);
}

uint32_t COSAPI_SDCP_Handshake_Host_Free(_COSAPI_SDCP_Handshake_Host** record) {
    return releaseBlobRecord(kHandshakeHostFields, record);
}

uint32_t COSAPI_SDCP_Handshake_Device_New(
    const void* deviceRandom, size_t deviceRandomLength, const void* modelCertificate, size_t modelCertificateLength,
    const void* caCertificate1, size_t caCertificate1Length, const void* caCertificate2, size_t caCertificate2Length,
    const void* devicePublicKey, size_t devicePublicKeyLength, const void* firmwarePublicKey,
    size_t firmwarePublicKeyLength, const void* firmwareHash, size_t firmwareHashLength, const void* modelSignature,
    size_t modelSignatureLength, const void* deviceSignature, size_t deviceSignatureLength, const void* mac,
    size_t macLength, _COSAPI_SDCP_Handshake_Device** out) {
    // The rows follow kHandshakeDeviceFields, from deviceRandom at 0 to mac at 9. They all have
    // one type, so swapping two would compile and store bytes under the wrong field.
    const BlobSource sources[] = {
        {deviceRandom, deviceRandomLength},       {modelCertificate, modelCertificateLength},
        {caCertificate1, caCertificate1Length},   {caCertificate2, caCertificate2Length},
        {devicePublicKey, devicePublicKeyLength}, {firmwarePublicKey, firmwarePublicKeyLength},
        {firmwareHash, firmwareHashLength},       {modelSignature, modelSignatureLength},
        {deviceSignature, deviceSignatureLength}, {mac, macLength},
    };
    return buildBlobRecord(kHandshakeDeviceFields, sources, out);
}

uint32_t COSAPI_SDCP_Handshake_Device_Free(_COSAPI_SDCP_Handshake_Device** record) {
    return releaseBlobRecord(kHandshakeDeviceFields, record);
}

uint32_t COSAPI_SDCP_Reconnect_Host_New(const void* hostRandom, size_t length, _COSAPI_SDCP_Reconnect_Host** out) {
    const BlobSource sources[] = {{hostRandom, length}};
    return buildBlobRecord(kReconnectHostFields, sources, out);
}

uint32_t COSAPI_SDCP_Reconnect_Host_Free(_COSAPI_SDCP_Reconnect_Host** record) {
    return releaseBlobRecord(kReconnectHostFields, record);
}

uint32_t COSAPI_SDCP_Reconnect_Device_New(const void* mac, size_t length, _COSAPI_SDCP_Reconnect_Device** out) {
    // One row makes N equal 1, matching the one-entry table; a further field needs a parameter, a
    // row and a table entry together.
    const BlobSource sources[] = {{mac, length}};
    return buildBlobRecord(kReconnectDeviceFields, sources, out);
}

uint32_t COSAPI_SDCP_Reconnect_Device_Free(_COSAPI_SDCP_Reconnect_Device** record) {
    return releaseBlobRecord(kReconnectDeviceFields, record);
}

}  // extern "C"
