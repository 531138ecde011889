// The library's settings file: where it lies, how it is taken, and which
// settings still hold their development values. The library reads the file
// on its own at the first use of a setting (SettingsFirstUse); a value a
// program sets in code after that stays. Internal to the library and the
// service: no part of the C interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class LibrarySettings {
public:
    static constexpr const char* kFile = "/etc/kvz/m7081/library.keys";
    // The disk channel keys' file of earlier versions, read in the same
    // format and under the same rules when kFile is absent; ignored, with a
    // warning, when kFile is present.
    static constexpr const char* kOldDiskKeyFile = "/etc/kvz/m7081/disk-channel.keys";

    // Takes the settings of the file at `path`, all or none: unless it
    // answers OK, every setting is as it was before the file was met
    // (readRootFile states the checks of the file and of every folder on its
    // path). OK, FILE_NOT_FOUND for a missing one, PERMISSION_INVALID for
    // one that fails a check, IN_DATA_INVALID for a bad line (its number in
    // *badLine), a refused certificate (its line) or a file too long (line
    // 0), HOST_MEMORY when memory runs out to read it, to parse one of its
    // certificates or to store its settings (at the first use the refusal
    // stops every connection). A refusal is logged as one error naming the
    // file and the reason, with the line number, never a value.
    static uint32_t loadFile(const char* path, size_t* badLine = nullptr);

    // Null, or the text of the error logged when the settings file met at
    // the library's first use (made now if not yet) was refused: the file
    // and the reason. While it stands the library connects no device, and
    // the service does not start. A missing file is no refusal: the
    // development values stand.
    static const char* refusal();

    // The names (as in the file) of the settings whose value is still the
    // compiled-in development one, in the file's order.
    static std::vector<const char*> atDevelopmentValue();
};
