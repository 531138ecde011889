// Progress of a firmware download as the loaders report it: the share of the
// image already sent, in whole percent, before each block, and 100 once after
// the last command succeeded.
#pragma once

#include <cstdint>

class LoaderProgress {
public:
    // The shape of COSAPI_ProgressCallback: user data and a percent.
    using Callback = void (*)(void* userData, unsigned long percent);

    // Either may be null; a null function reports nothing.
    LoaderProgress(Callback callback, void* userData) : m_callback(callback), m_userData(userData) {}

    // done * 100 / total, computed in floating point, truncated toward zero
    // and capped at 100; 100 for an empty total.
    static unsigned long percent(uint64_t done, uint64_t total);

    // Before a block: reports percent(done, total).
    void beforeBlock(uint64_t done, uint64_t total) const;
    // After the last command succeeded.
    void finished() const;

private:
    Callback m_callback;
    void* m_userData;
};
