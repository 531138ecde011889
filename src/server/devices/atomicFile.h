// Whole-file replacement that never leaves a half-written file behind: the
// bytes go to a temporary file in the same folder, which is flushed and then
// renamed over the target. A failure leaves the old file as it was.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

class atomicFile {
public:
    // Whether an existing file at the target may be replaced.
    enum class existing { replace, keep };

    // 0; ARGUMENTBAD for an empty path; FILE_NOT_FOUND when the temporary
    // file cannot be made in the target's folder; DEV_STORAGE_ERROR when the
    // bytes cannot all be written and flushed (a full disk), or the rename
    // fails (with existing::keep also when the target exists).
    static uint32_t write(const std::string& path, const void* data, size_t length, mode_t mode,
                          existing whenExisting);
};
