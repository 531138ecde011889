// The root of the protocol parameter records. Every exchange's record
// derives from it, so one ProtocalParam* argument carries any of them and a
// protocol reads it back as the record of its own exchange. Records that own
// buffers free them in their own destructors.
#pragma once

class ProtocalParam {
public:
    ProtocalParam() = default;
    virtual ~ProtocalParam();

protected:
    ProtocalParam(const ProtocalParam&) = default;
    ProtocalParam& operator=(const ProtocalParam&) = default;
};
