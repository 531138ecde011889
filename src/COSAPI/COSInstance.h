// One connected device's bundle: its exchange object and one object per
// family, each null when the device kind lacks the family. The bundle owns
// them all; the library interface reaches the device-management, fingerprint
// and PIN members, the others are held for the device's lifetime.
#pragma once

#include "CommonCore.h"

class COSInstance {
public:
    // Arguments in the order the factory hands them over.
    COSInstance(BaseAPIEx* baseAPI, DevAPI* devAPI, EWalletAPI* eWalletAPI, FPAPI* fpAPI, AuthAPI* authAPI,
                SKFAPI* skfAPI, DiskAPI* diskAPI, TestAPI* testAPI, ReaderAPI* readerAPI, WJETAPI* wjetAPI,
                TaxAPI* taxAPI, PrinterAPI* printerAPI, YAVLAPI* yavlAPI, SPIAPI* spiAPI);
    // Deletes the exchange object first, then the family objects, whose
    // destructors never touch it.
    ~COSInstance();

    COSInstance(const COSInstance&) = delete;
    COSInstance& operator=(const COSInstance&) = delete;

    BaseAPIEx* baseAPI() const { return m_baseAPI; }
    EWalletAPI* eWalletAPI() const { return m_eWalletAPI; }
    FPAPI* fpAPI() const { return m_fpAPI; }
    AuthAPI* authAPI() const { return m_authAPI; }
    DevAPI* devAPI() const { return m_devAPI; }
    SKFAPI* skfAPI() const { return m_skfAPI; }
    DiskAPI* diskAPI() const { return m_diskAPI; }
    TestAPI* testAPI() const { return m_testAPI; }
    ReaderAPI* readerAPI() const { return m_readerAPI; }
    WJETAPI* wjetAPI() const { return m_wjetAPI; }
    TaxAPI* taxAPI() const { return m_taxAPI; }
    PrinterAPI* printerAPI() const { return m_printerAPI; }
    YAVLAPI* yavlAPI() const { return m_yavlAPI; }
    SPIAPI* spiAPI() const { return m_spiAPI; }

private:
    BaseAPIEx* m_baseAPI;
    EWalletAPI* m_eWalletAPI;
    FPAPI* m_fpAPI;
    AuthAPI* m_authAPI;
    DevAPI* m_devAPI;
    SKFAPI* m_skfAPI;
    DiskAPI* m_diskAPI;
    TestAPI* m_testAPI;
    ReaderAPI* m_readerAPI;
    WJETAPI* m_wjetAPI;
    TaxAPI* m_taxAPI;
    PrinterAPI* m_printerAPI;
    YAVLAPI* m_yavlAPI;
    SPIAPI* m_spiAPI;
};
