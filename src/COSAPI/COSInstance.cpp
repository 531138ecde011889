/*
 * Gathers a device's separately built objects under one owner and deletes them in a fixed order
 * when it is destroyed. The pointers are stored unchecked, so each must be null or come from new
 * and belong to no other owner.
 */
#include "COSInstance.h"

#include "APIs/BaseAPIEx/BaseAPIEx.h"

namespace {

template <class T>
void release(T*& member) {
    // Deleting null does nothing, so missing families need no test. T must be a complete type here
    // for its destructor to run.
    delete member;
    member = nullptr;
}

}  // namespace

// The initialisers follow the members' declaration order, not the parameter order.
COSInstance::COSInstance(BaseAPIEx* baseAPI, DevAPI* devAPI, EWalletAPI* eWalletAPI, FPAPI* fpAPI, AuthAPI* authAPI,
                         SKFAPI* skfAPI, DiskAPI* diskAPI, TestAPI* testAPI, ReaderAPI* readerAPI, WJETAPI* wjetAPI,
                         TaxAPI* taxAPI, PrinterAPI* printerAPI, YAVLAPI* yavlAPI, SPIAPI* spiAPI)
    : m_baseAPI(baseAPI),
      m_eWalletAPI(eWalletAPI),
      m_fpAPI(fpAPI),
      m_authAPI(authAPI),
      m_devAPI(devAPI),
      m_skfAPI(skfAPI),
      m_diskAPI(diskAPI),
      m_testAPI(testAPI),
      m_readerAPI(readerAPI),
      m_wjetAPI(wjetAPI),
      m_taxAPI(taxAPI),
      m_printerAPI(printerAPI),
      m_yavlAPI(yavlAPI),
      m_spiAPI(spiAPI) {}

COSInstance::~COSInstance() {
    release(m_baseAPI);
    release(m_devAPI);
    release(m_eWalletAPI);
    release(m_fpAPI);
    release(m_authAPI);
    release(m_skfAPI);
    release(m_diskAPI);
    release(m_testAPI);
    release(m_readerAPI);
    release(m_wjetAPI);
    release(m_taxAPI);
    release(m_printerAPI);
    release(m_yavlAPI);
    release(m_spiAPI);
}
