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
    // format when kFile is absent.
    static constexpr const char* kOldDiskKeyFile = "/etc/kvz/m7081/disk-channel.keys";

    // Takes the settings of the file at `path`, all or none. The file must
    // be a regular file, not a link, owned by root and neither readable nor
    // writable by group or others (PERMISSION_INVALID); a missing one is
    // FILE_NOT_FOUND; a bad line IN_DATA_INVALID with its number in
    // *badLine (0 for a file that is too long). A refusal is logged with
    // the line number, never a value.
    static uint32_t loadFile(const char* path, size_t* badLine = nullptr);

    // The names (as in the file) of the settings whose value is still the
    // compiled-in development one, in the file's order.
    static std::vector<const char*> atDevelopmentValue();
};
