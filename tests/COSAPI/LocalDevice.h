// A device of the message channel or the block node connected through the
// library interface: COSAPI_Connect with the COS type and the simulated
// device's path, COSAPI_DisConnect at the end.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "COSAPI.h"
#include "COSInstance.h"

class LocalDevice {
public:
    LocalDevice(_COSAPI_COSTYPE cosType, const std::string& path) {
        _COSAPI_ENUM_ELEMENT element{};
        element.cosType = cosType;
        std::strncpy(element.devName, path.c_str(), sizeof(element.devName) - 1);
        m_rc = COSAPI_Connect(&element, nullptr, &m_ctx);
    }
    ~LocalDevice() {
        if (m_ctx != nullptr) {
            EXPECT_EQ(COSAPI_DisConnect(m_ctx, nullptr), OK);
        }
    }
    LocalDevice(const LocalDevice&) = delete;
    LocalDevice& operator=(const LocalDevice&) = delete;

    uint32_t connectResult() const { return m_rc; }
    _COSAPIContext* ctx() const { return m_ctx; }
    void* handle() const { return m_ctx->handle; }
    COSInstance& instance() const { return *m_ctx->instance; }

private:
    uint32_t m_rc = 0;
    _COSAPIContext* m_ctx = nullptr;
};
