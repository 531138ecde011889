// The e-wallet family: an interface without operations. No device kind
// provides it, so the e-wallet member of every COSInstance stays null.
#pragma once

class EWalletAPI {
public:
    virtual ~EWalletAPI() = 0;
};

inline EWalletAPI::~EWalletAPI() = default;
