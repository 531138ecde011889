// The abstract device core. A core knows one device kind: which exchange
// object talks to it and which family classes serve it. The factory makes the
// core for a COS type, asks it once for the exchange object and once for each
// family, puts the results into the device's COSInstance and deletes the
// core; the core itself never deletes what it handed out.
//
// A core derives from CommonCore, overrides getUserBaseAPI with
// makeExchange<BaseAPIEx_X>(out, ...) and the getters of the families its
// device kind has with makeFamily<FamilyClass, BaseAPIEx_X>(out, ...); every
// other getter yields null. Its source file registers it with
// COSFactory::registerCore.
#pragma once

#include <cstdint>
#include <new>
#include <utility>

#include "APIs/AuthAPI/AuthAPI.h"
#include "APIs/DevAPI/DevAPI.h"
#include "APIs/DiskAPI/DiskAPI.h"
#include "APIs/EWalletAPI/EWalletAPI.h"
#include "APIs/FPAPI/FPAPI.h"
#include "APIs/PrinterAPI/PrinterAPI.h"
#include "APIs/ReaderAPI/ReaderAPI.h"
#include "APIs/SKFAPI/SKFAPI.h"
#include "APIs/SPIAPI/SPIAPI.h"
#include "APIs/TaxAPI/TaxAPI.h"
#include "APIs/TestAPI/TestAPI.h"
#include "APIs/WJETAPI/WJETAPI.h"
#include "APIs/YAVLAPI/YAVLAPI.h"
#include "COSAPI_Types.h"
#include "COSCommon.h"

class BaseAPIEx;

class CommonCore {
public:
    explicit CommonCore(_COSAPI_COSTYPE cosType) : m_cosType(cosType) {}
    // The exchange object belongs to the COSInstance by then.
    virtual ~CommonCore() = default;

    CommonCore(const CommonCore&) = delete;
    CommonCore& operator=(const CommonCore&) = delete;

    // Creates the device's exchange object; called once, by getBaseAPI.
    virtual uint32_t getUserBaseAPI(BaseAPIEx** out) = 0;
    // No device kind provides an e-wallet object.
    virtual uint32_t getEWalletAPI(EWalletAPI** out) { return nullFamily(out); }
    virtual uint32_t getFPAPI(FPAPI** out) { return nullFamily(out); }
    virtual uint32_t getAuthAPI(AuthAPI** out) { return nullFamily(out); }
    virtual uint32_t getDevAPI(DevAPI** out) { return nullFamily(out); }
    virtual uint32_t getSKFAPI(SKFAPI** out) { return nullFamily(out); }
    virtual uint32_t getDiskAPI(DiskAPI** out) { return nullFamily(out); }
    virtual uint32_t getTestAPI(TestAPI** out) { return nullFamily(out); }
    virtual uint32_t getReaderAPI(ReaderAPI** out) { return nullFamily(out); }
    virtual uint32_t getWJETAPI(WJETAPI** out) { return nullFamily(out); }
    virtual uint32_t getTaxAPI(TaxAPI** out) { return nullFamily(out); }
    virtual uint32_t getPrinterAPI(PrinterAPI** out) { return nullFamily(out); }
    virtual uint32_t getYAVLAPI(YAVLAPI** out) { return nullFamily(out); }
    virtual uint32_t getSPIAPI(SPIAPI** out) { return nullFamily(out); }

    // The device's one exchange object, created on the first call; every
    // family object of the device shares it.
    uint32_t getBaseAPI(BaseAPIEx** out);
    // *out = null, 0; "ARGUMENTBAD" for a null out.
    uint32_t getNullAPI(void** out);

    _COSAPI_COSTYPE cosType() const { return m_cosType; }

protected:
    template <class Family>
    static uint32_t nullFamily(Family** out) {
        if (out == nullptr) {
            return ARGUMENTBAD;
        }
        *out = nullptr;
        return OK;
    }

    // getUserBaseAPI of a core: a new exchange of the core's transport.
    template <class Exchange, class... Args>
    static uint32_t makeExchange(BaseAPIEx** out, Args&&... args) {
        if (out == nullptr) {
            return ARGUMENTBAD;
        }
        *out = new (std::nothrow) Exchange(std::forward<Args>(args)...);
        return *out == nullptr ? HOST_MEMORY : OK;
    }

    // A family getter of a core: a new Concrete object on the device's
    // exchange object (known to the core as an Exchange), with the extra
    // constructor arguments of its class.
    template <class Concrete, class Exchange, class Family, class... Args>
    uint32_t makeFamily(Family** out, Args&&... args) {
        if (out == nullptr) {
            return ARGUMENTBAD;
        }
        BaseAPIEx* base = nullptr;
        const uint32_t rc = getBaseAPI(&base);
        if (rc != OK) {
            delete *out;
            *out = nullptr;
            return rc;
        }
        *out = new (std::nothrow) Concrete(static_cast<Exchange*>(base), std::forward<Args>(args)...);
        return *out == nullptr ? HOST_MEMORY : OK;
    }

    BaseAPIEx* m_baseAPI = nullptr;
    _COSAPI_COSTYPE m_cosType;
};
