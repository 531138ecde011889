/*
 * Turns the JSON configuration file into the settings held in m_settings, and settings back into
 * text. loadConfig sizes and reads the file through readFile, then parseJson hands the text to
 * parseSettings, which bounds the number of values, lets cJSON build a tree and fills a separate
 * object that replaces m_settings only on success. Some getters call loadConfig themselves, and
 * m_loaded lets them return at once after the first good load; the others read m_settings directly
 * and need an earlier load. storeConfig goes the opposite way, through composeSettings and
 * writeFile.
 */
#include "devices/deviceConfig.h"

#include <cjson/cJSON.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "COSCommon.h"
#include "LibrarySettings.h"
#include "devices/atomicFile.h"
#include "serviceTrace.h"

namespace {

// Mode of a configuration file the service writes itself.
constexpr mode_t kConfigFileMode = 0644;

// The member that named the module key in earlier versions, and the setting
// of the library settings file that holds the key now.
constexpr const char* kRetiredModuleKey = "module_verify_key";
constexpr const char* kModuleKeySetting = "module_public_key";

// Ties the enumeration value, its spelling in the file and its fixed COS type together, so that
// parsing, composing and logging share one table.
struct HwTypeRow {
    _devConfigHardwareType type;
    const char* text;
    uint32_t fixedCosType;  // the one COS type of a serial kind; 0 for USB
};

// A new kind needs a row here; without one its text counts as unknown and parseDocument falls back
// to usb.
constexpr HwTypeRow kHwTypes[] = {
    {DEV_CONFIG_HW_USB, "usb", 0},
    {DEV_CONFIG_HW_UART_MOC, "uart_moc", 20},
    {DEV_CONFIG_HW_UART_MOH, "uart_moh", 52},
    {DEV_CONFIG_HW_UART_MOS, "uart_mos", 91},
};

// Null for a type without a row, DEV_CONFIG_HW_NONE included, so a caller must test the result or
// know that the type came from the table.
const HwTypeRow* findHwType(uint32_t type) {
    for (const HwTypeRow& row : kHwTypes) {
        if (row.type == type) return &row;
    }
    return nullptr;
}

// The on/off keys that may be left out (off when absent) or must be given.
struct FlagRow {
    const char* key;
    bool required;
    // A pointer to member lets one loop in parseDocument and one in composeSettings handle every
    // flag; a new switch needs only a field and a row.
    bool deviceSettings::*member;
};

// The row order is the order in composed text; reading looks keys up by name, so it does not
// depend on it.
constexpr FlagRow kFlags[] = {
    {"verify_before_enroll", false, &deviceSettings::verifyBeforeEnroll},
    {"record_is_vector", false, &deviceSettings::recordIsVector},
    {"sn_binding", true, &deviceSettings::snBinding},
    {"update_firmware_valid", false, &deviceSettings::updateFirmwareValid},
};

using JsonDocument = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

// A number is taken as cJSON's integer view of it: the fraction dropped and
// values beyond the int32 range clamped to it.
bool readNumber(const cJSON* item, int32_t* out) {
    // False for a null item too, so a missing key fails like one of the wrong type and callers can
    // pass a lookup result straight in.
    if (!cJSON_IsNumber(item)) return false;
    *out = item->valueint;
    return true;
}

// A list is read up to its limit; one entry more refuses the file.
bool pastListLimit(const char* key, size_t entries) {
    // Asked before an entry is added: with a limit of 256, the 256th entry sees 255 and passes,
    // the 257th sees 256 and is refused.
    if (entries < kMaxConfigListEntries) return false;
    SERVICE_LOG(1, "%s holds more than %zd entries", key, static_cast<ssize_t>(kMaxConfigListEntries));
    return true;
}

// Collects into a local list and moves it out only when every element is a number, so a failure
// leaves *out as it was. A missing key or a value that is not a list fails; an empty list is
// accepted.
template <typename T>
bool readNumberArray(const cJSON* object, const char* key, std::vector<T>* out) {
    const cJSON* array = cJSON_GetObjectItem(object, key);
    if (!cJSON_IsArray(array)) return false;
    std::vector<T> values;
    const cJSON* element = nullptr;
    cJSON_ArrayForEach(element, array) {
        if (pastListLimit(key, values.size())) return false;
        int32_t value = 0;
        if (!readNumber(element, &value)) return false;
        // For an unsigned T a negative number wraps, -1 becoming 4294967295; appendNumberArray
        // casts it back to -1 when writing.
        values.push_back(static_cast<T>(value));
    }
    *out = std::move(values);
    return true;
}

// Follows the all-or-nothing rule of readNumberArray. The strings are copied because the originals
// belong to the cJSON tree, which is freed when parseSettings returns.
bool readStringArray(const cJSON* object, const char* key, std::vector<std::string>* out) {
    const cJSON* array = cJSON_GetObjectItem(object, key);
    if (!cJSON_IsArray(array)) return false;
    std::vector<std::string> values;
    const cJSON* element = nullptr;
    cJSON_ArrayForEach(element, array) {
        if (pastListLimit(key, values.size())) return false;
        if (!cJSON_IsString(element) || element->valuestring == nullptr) return false;
        values.emplace_back(element->valuestring);
    }
    *out = std::move(values);
    return true;
}

// Whether the text holds more than `limit` values, found without parsing it:
// every value of a JSON text is its first, the first of a list or object, or
// follows a comma, so the commas and the opened lists and objects outside
// strings, plus one, bound the values the parser would make. The scan stops
// as soon as the bound passes the limit.
bool holdsMoreValuesThan(const char* text, size_t limit) {
    // Starts at 1 for the outermost value. {"a":[1,2]} counts 1, then 2 at the brace, 3 at the
    // bracket and 4 at the comma: the object, the list and two numbers. An empty list counts as 2,
    // so the result may be too high but not too low.
    size_t values = 1;
    bool inString = false;
    for (const char* c = text; *c != '\0'; ++c) {
        if (inString) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string and expose the commas behind it to the count.
            if (*c == '\\') {
                // Text ending in a backslash: stepping over the next character would carry the
                // loop past the terminator.
                if (c[1] == '\0') break;
                ++c;
            } else if (*c == '"') {
                inString = false;
            }
        } else if (*c == '"') {
            inString = true;
        } else if (*c == ',' || *c == '[' || *c == '{') {
            // Exactly `limit` values still pass; the next one ends the scan.
            if (++values > limit) return true;
        }
    }
    return false;
}

// An enrolment value: a negative one would wrap the index range around and
// make every stored record look stale.
bool readEnrollValue(const cJSON* object, const char* key, bool* valid, uint64_t* value) {
    const cJSON* item = cJSON_GetObjectItem(object, key);
    // Leaving the key out is allowed and leaves *value untouched. A key given as JSON null is an
    // item of its own, so it fails the number check below.
    if (item == nullptr) {
        *valid = false;
        return true;
    }
    int32_t number = 0;
    if (!readNumber(item, &number)) return false;
    if (number < 0) {
        SERVICE_LOG(1, "%s = %d, out of range", key, number);
        return false;
    }
    *valid = true;
    *value = static_cast<uint64_t>(number);
    return true;
}

// Fills a local object and moves it to *out at the very end, so each early return leaves the
// caller's settings unchanged. hw_type is read first because it decides where the COS types come
// from. Growing the lists can throw bad_alloc, which parseSettings turns into a code.
uint32_t parseDocument(const cJSON* root, deviceSettings* out) {
    if (!cJSON_IsObject(root)) return IN_DATA_INVALID;
    deviceSettings parsed;

    const cJSON* hwType = cJSON_GetObjectItem(root, "hw_type");
    if (!cJSON_IsString(hwType) || hwType->valuestring == nullptr) return IN_DATA_INVALID;
    parsed.hwType = deviceConfig::getHwTypeFromString(hwType->valuestring);
    // Only a missing hw_type or one that is not a string refuses the file. Unknown text falls back
    // to usb, and as the match is case-sensitive, "UART_MOC" does too.
    if (parsed.hwType == DEV_CONFIG_HW_NONE) {
        SERVICE_LOG(2, "hw_type = %s, not supported, set to usb by default", hwType->valuestring);
        parsed.hwType = DEV_CONFIG_HW_USB;
    }

    // Required for every kind of module, though the list may be empty.
    if (!readNumberArray(root, "support_pids", &parsed.cosPids)) return IN_DATA_INVALID;

    if (parsed.hwType == DEV_CONFIG_HW_USB) {
        // More types than the enumeration matches against are refused here,
        // not at the first enumeration: a file taken as loaded would keep
        // failing every request after it is fixed.
        static_assert(kMaxConfigListEntries <= kMaxSupportedCOSTypes);
        // Looked at for usb only; in the file of a serial kind the key may be missing or hold
        // anything.
        if (!readNumberArray(root, "usb_support_types", &parsed.cosTypes)) return IN_DATA_INVALID;
    } else {
        // The lookup cannot give null here, since hwType came from a table row or was set to usb
        // above. For uart_moc the list becomes {20}.
        parsed.cosTypes = {findHwType(parsed.hwType)->fixedCosType};
    }

    int32_t baudrate = 0;
    // Required for usb as well, as is uart_paths below.
    if (!readNumber(cJSON_GetObjectItem(root, "uart_baudrate"), &baudrate)) return IN_DATA_INVALID;
    parsed.uartBaudrate = static_cast<uint32_t>(baudrate);

    if (!readStringArray(root, "uart_paths", &parsed.uartPaths)) return IN_DATA_INVALID;

    if (!readEnrollValue(root, "start_enroll_id", &parsed.validStartEnrollId, &parsed.startEnrollId) ||
        !readEnrollValue(root, "max_total_record_count", &parsed.validMaxTotalRecordCount,
                         &parsed.maxTotalRecordCount)) {
        return IN_DATA_INVALID;
    }

    for (const FlagRow& flag : kFlags) {
        const cJSON* item = cJSON_GetObjectItem(root, flag.key);
        // An optional flag left out keeps the default of deviceSettings, which is off; a required
        // one goes on to readNumber, which refuses the null item.
        if (item == nullptr && !flag.required) continue;
        int32_t value = 0;
        // cJSON does not class true and false as numbers, so a flag written that way refuses the
        // file; 0 and 1 are the forms composeSettings writes.
        if (!readNumber(item, &value)) return IN_DATA_INVALID;
        // Only the low byte counts: 256 is off, 257 is on.
        parsed.*flag.member = static_cast<uint8_t>(value) != 0;
    }

    // Optional, but once present it must be a proper list: a null or a single number refuses the
    // file rather than counting as absent.
    if (cJSON_GetObjectItem(root, "loader_cos_types") != nullptr &&
        !readNumberArray(root, "loader_cos_types", &parsed.loaderTypes)) {
        return IN_DATA_INVALID;
    }

    // The module key of earlier versions: ignored in any form, since the
    // configuration holds no key; the modules are checked against the
    // library settings file's key alone.
    if (cJSON_GetObjectItem(root, kRetiredModuleKey) != nullptr) {
        SERVICE_LOG(2, "%s ignored: modules are checked with %s of the library settings file %s; move the key there",
                    kRetiredModuleKey, kModuleKeySetting, LibrarySettings::kFile);
    }

    *out = std::move(parsed);
    return OK;
}

// A JSON string: quotes, backslashes and control characters escaped, so that
// any path reads back as written.
void appendQuoted(std::string* out, const std::string& text) {
    static const char kDigits[] = "0123456789abcdef";
    out->push_back('"');
    for (char c : text) {
        // Taken as unsigned because plain char may be signed: UTF-8 bytes from 0x80 up would then
        // be negative and pass for control characters.
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out->push_back('\\');
            out->push_back(c);
        } else if (u < 0x20) {
            out->append("\\u00");
            out->push_back(kDigits[u >> 4]);
            out->push_back(kDigits[u & 0x0f]);
        } else {
            out->push_back(c);
        }
    }
    out->push_back('"');
}

// Values are written as int32, the range readNumber keeps. An unsigned 4294967295 goes out as -1
// and reads back as the same value, whereas its unsigned form would be clamped to 2147483647.
template <typename T>
void appendNumberArray(std::string* out, const std::vector<T>& values) {
    out->push_back('[');
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out->append(", ");
        out->append(std::to_string(static_cast<int32_t>(values[i])));
    }
    out->push_back(']');
}

void appendKey(std::string* out, const char* key) {
    // Expects `out` to start with the opening brace alone: size 1 means no member has been written
    // yet, so no comma is due. The key is not escaped and must need none.
    if (out->size() > 1) out->append(", ");
    out->push_back('"');
    out->append(key);
    out->append("\": ");
}

// The list getters' buffer convention, counted in elements: *count gives the room on entry and the
// list's size on return. A null `out` only asks for the size.
template <typename T>
uint32_t copyList(const std::vector<T>& list, T* out, size_t* count) {
    if (count == nullptr) return ARGUMENTBAD;
    if (out == nullptr) {
        *count = list.size();
        return OK;
    }
    // Nothing is copied in part: with 3 entries and room for 2, `out` stays untouched, *count
    // becomes 3 and the caller can retry.
    if (*count < list.size()) {
        *count = list.size();
        return BUFFER_TOO_SMALL;
    }
    std::copy(list.begin(), list.end(), out);
    *count = list.size();
    return OK;
}

}  // namespace

deviceConfig::deviceConfig(std::string path) : m_path(std::move(path)) {}

deviceConfig* deviceConfig::getInstance() {
    // Constructed once, on the first call, and kept until the process ends; callers must not
    // delete it. The file itself is read later, by the first load.
    static deviceConfig instance(kConfigPath);
    return &instance;
}

const char* deviceConfig::getHwTypeString(uint32_t hwType) {
    const HwTypeRow* row = findHwType(hwType);
    // The fallback text keeps logging and composing free of null pointers for DEV_CONFIG_HW_NONE
    // and unknown values.
    return row != nullptr ? row->text : "invalid";
}

_devConfigHardwareType deviceConfig::getHwTypeFromString(const char* text) {
    if (text == nullptr) return DEV_CONFIG_HW_NONE;
    for (const HwTypeRow& row : kHwTypes) {
        if (std::strcmp(row.text, text) == 0) return row.type;
    }
    return DEV_CONFIG_HW_NONE;
}

uint32_t deviceConfig::parseSettings(const char* text, deviceSettings* out) {
    if (text == nullptr || out == nullptr) return ARGUMENTBAD;
    // Has to run before cJSON_Parse, as the tree that call builds is what the limit bounds. With a
    // limit of 4096, a text is refused when the count reaches 4097.
    if (holdsMoreValuesThan(text, kMaxConfigValues)) {
        SERVICE_LOG(1, "configuration holds more than %zd values", static_cast<ssize_t>(kMaxConfigValues));
        return IN_DATA_INVALID;
    }
    // The owning pointer frees the tree on every way out, an exception from parseDocument
    // included.
    JsonDocument root(cJSON_Parse(text), &cJSON_Delete);
    if (!root) return IN_DATA_INVALID;
    try {
        // Any item pointers parseDocument holds are valid only while `root` lives; what goes to
        // `out` is copied.
        return parseDocument(root.get(), out);
    } catch (const std::bad_alloc&) {
        return HOST_MEMORY;
    }
}

// Writes the members in a fixed order. Running out of memory throws from here; composeJson and
// storeConfig catch it and return HOST_MEMORY.
std::string deviceConfig::composeSettings(const deviceSettings& settings) {
    std::string out = "{";
    appendKey(&out, "hw_type");
    appendQuoted(&out, getHwTypeString(settings.hwType));
    appendKey(&out, "support_pids");
    appendNumberArray(&out, settings.cosPids);
    // Written for serial kinds too, where parseDocument ignores it and sets the fixed type again.
    appendKey(&out, "usb_support_types");
    appendNumberArray(&out, settings.cosTypes);
    appendKey(&out, "uart_baudrate");
    out.append(std::to_string(static_cast<int32_t>(settings.uartBaudrate)));
    appendKey(&out, "uart_paths");
    out.push_back('[');
    for (size_t i = 0; i < settings.uartPaths.size(); ++i) {
        if (i > 0) out.append(", ");
        appendQuoted(&out, settings.uartPaths[i]);
    }
    out.push_back(']');
    // Left out when not set, because a written 0 would read back as a given value of 0 with its
    // valid flag on.
    if (settings.validStartEnrollId) {
        appendKey(&out, "start_enroll_id");
        out.append(std::to_string(static_cast<int64_t>(settings.startEnrollId)));
    }
    if (settings.validMaxTotalRecordCount) {
        appendKey(&out, "max_total_record_count");
        out.append(std::to_string(static_cast<int64_t>(settings.maxTotalRecordCount)));
    }
    // Optional flags are written even when off, so the text shows the state of each switch.
    for (const FlagRow& flag : kFlags) {
        appendKey(&out, flag.key);
        out.append(settings.*flag.member ? "1" : "0");
    }
    appendKey(&out, "loader_cos_types");
    appendNumberArray(&out, settings.loaderTypes);
    out.push_back('}');
    return out;
}

// Reads in two steps, first asking readFile for the size and then fetching the text into a buffer
// of that size. Only a good parse sets m_loaded, so after a failure the next getter that loads
// tries the file again.
uint32_t deviceConfig::loadConfig(uint8_t force) {
    SERVICE_TRACE(trace);
    if (force == 0 && m_loaded) {
        SERVICE_LOG(4, "device config has inited");
        return trace.ret(OK);
    }
    // Dropped before the file is opened, so a forced reload that fails does not leave the old
    // lists in place. The single values stay until parseJson replaces the whole object.
    clearCache();
    m_loaded = false;

    size_t length = 0;
    uint32_t rc = readFile(nullptr, &length);
    if (rc != OK) return trace.ret(rc);
    std::unique_ptr<char[]> text(new (std::nothrow) char[length]);
    if (!text) return trace.ret(HOST_MEMORY);
    // The file may change between the two calls: if it grew, this gives BUFFER_TOO_SMALL and the
    // load fails; if it shrank, the shorter text fits and is terminated at its new end.
    rc = readFile(text.get(), &length);
    if (rc != OK) return trace.ret(rc);
    rc = parseJson(text.get());
    // Set here alone: parseJson called directly replaces m_settings without marking it loaded, so
    // a later loading getter would still read the file over it.
    if (rc == OK) m_loaded = true;
    return trace.ret(rc);
}

uint32_t deviceConfig::readFile(char* buffer, size_t* length) {
    SERVICE_TRACE(trace);
    if (length == nullptr) return trace.ret(ARGUMENTBAD);
    // Non-blocking, so that a pipe in place of the file cannot stall the service.
    int fd = ::open(m_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        SERVICE_LOG(1, "cannot open %s, errno %d", m_path.c_str(), errno);
        return trace.ret(FILE_NOT_FOUND);
    }
    uint32_t rc = OK;
    struct stat st {};
    off_t end = -1;
    // A non-blocking open of a pipe succeeds, so the file type is tested here. `end` stays -1 when
    // fstat fails, the file is not regular or the seek fails, and one check covers all three.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) end = ::lseek(fd, 0, SEEK_END);
    if (end < 0) {
        SERVICE_LOG(1, "%s is not a readable file", m_path.c_str());
        rc = FILE_NOT_FOUND;
    } else if (static_cast<uint64_t>(end) > kMaxConfigFileBytes) {
        SERVICE_LOG(1, "%s holds %lld bytes, more than %zd", m_path.c_str(), static_cast<long long>(end),
                    static_cast<ssize_t>(kMaxConfigFileBytes));
        rc = IN_DATA_INVALID;
    } else {
        size_t size = static_cast<size_t>(end);
        // One byte more than the file for the terminator; an empty file needs 1 and yields an
        // empty text, which the parser then refuses.
        size_t needed = size + 1;
        if (buffer == nullptr) {
            *length = needed;
        } else if (*length < needed) {
            *length = needed;
            rc = BUFFER_TOO_SMALL;
        } else {
            size_t done = 0;
            while (done < size) {
                // pread takes its own offset, which matters because the seek above left the file
                // position at the end. The loop gathers short reads until `size` bytes are in.
                ssize_t n = ::pread(fd, buffer + done, size - done, static_cast<off_t>(done));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;  // shrank while read, or not readable
                done += static_cast<size_t>(n);
            }
            // A partial text is reported as a failure rather than handed on; *length then keeps
            // the caller's value.
            if (done < size) {
                rc = FILE_NOT_FOUND;
            } else {
                buffer[size] = '\0';
                *length = needed;
            }
        }
    }
    ::close(fd);
    return trace.ret(rc);
}

// Parses into a local object first, so that bad text leaves m_settings as it was.
uint32_t deviceConfig::parseJson(const char* text) {
    SERVICE_TRACE(trace);
    deviceSettings parsed;
    uint32_t rc = parseSettings(text, &parsed);
    if (rc != OK) return trace.ret(rc);
    m_settings = std::move(parsed);
    printConfig();
    return trace.ret(OK);
}

// Logs whatever m_settings holds, without loading. The enrolment values are narrowed to int32 for
// the log, which loses nothing of a parsed value, as readEnrollValue takes them from an int32.
uint32_t deviceConfig::printConfig() {
    SERVICE_TRACE(trace);
    const deviceSettings& s = m_settings;
    SERVICE_LOG(4, "m_hw_type = %s", getHwTypeString(s.hwType));
    SERVICE_LOG(4, "m_cos_pid_count = %zd", static_cast<ssize_t>(s.cosPids.size()));
    for (size_t i = 0; i < s.cosPids.size(); ++i) {
        SERVICE_LOG(4, "m_cos_pids[%zd] = %d", static_cast<ssize_t>(i), s.cosPids[i]);
    }
    SERVICE_LOG(4, "m_cos_type_count = %zd", static_cast<ssize_t>(s.cosTypes.size()));
    for (size_t i = 0; i < s.cosTypes.size(); ++i) {
        SERVICE_LOG(4, "m_cos_types[%zd] = %d", static_cast<ssize_t>(i), static_cast<int32_t>(s.cosTypes[i]));
    }
    SERVICE_LOG(4, "m_uart_path_count = %zd", static_cast<ssize_t>(s.uartPaths.size()));
    for (size_t i = 0; i < s.uartPaths.size(); ++i) {
        SERVICE_LOG(4, "m_uart_paths[%zd] = %s", static_cast<ssize_t>(i), s.uartPaths[i].c_str());
    }
    SERVICE_LOG(4, "m_uart_baudrate = %d", static_cast<int32_t>(s.uartBaudrate));
    SERVICE_LOG(4, "m_valid_start_enroll_id = %d", s.validStartEnrollId ? 1 : 0);
    SERVICE_LOG(4, "m_start_enroll_id = %d", static_cast<int32_t>(s.startEnrollId));
    SERVICE_LOG(4, "m_valid_max_total_record_count = %d", s.validMaxTotalRecordCount ? 1 : 0);
    SERVICE_LOG(4, "m_max_total_record_count = %d", static_cast<int32_t>(s.maxTotalRecordCount));
    SERVICE_LOG(4, "m_verify_before_enroll = %d", s.verifyBeforeEnroll ? 1 : 0);
    SERVICE_LOG(4, "m_record_is_vector = %d", s.recordIsVector ? 1 : 0);
    SERVICE_LOG(4, "m_sn_binding = %d", s.snBinding ? 1 : 0);
    SERVICE_LOG(4, "m_update_firmware_valid = %d", s.updateFirmwareValid ? 1 : 0);
    SERVICE_LOG(4, "m_loader_type_count = %zd", static_cast<ssize_t>(s.loaderTypes.size()));
    for (size_t i = 0; i < s.loaderTypes.size(); ++i) {
        SERVICE_LOG(4, "m_loader_types[%zd] = %d", static_cast<ssize_t>(i),
                    static_cast<int32_t>(s.loaderTypes[i]));
    }
    return trace.ret(OK);
}

// Touches neither the single values nor m_loaded. Called on its own after a load, it makes the
// list getters return empty lists until a forced load, because loadConfig(0) sees the
// configuration as loaded.
uint32_t deviceConfig::clearCache() {
    SERVICE_TRACE(trace);
    m_settings.cosPids.clear();
    m_settings.cosTypes.clear();
    m_settings.uartPaths.clear();
    m_settings.loaderTypes.clear();
    return trace.ret(OK);
}

// Composes the text anew on each call, so a size asked for earlier holds only while m_settings is
// unchanged. It does not load the file first.
uint32_t deviceConfig::composeJson(char* buffer, size_t* length) {
    SERVICE_TRACE(trace);
    if (length == nullptr) return trace.ret(ARGUMENTBAD);
    try {
        std::string text = composeSettings(m_settings);
        SERVICE_LOG(4, "json result: %s", text.c_str());
        // Counts the terminator, which the copy below includes.
        size_t needed = text.size() + 1;
        if (buffer == nullptr || *length < needed) {
            *length = needed;
            return trace.ret(buffer == nullptr ? OK : BUFFER_TOO_SMALL);
        }
        std::memcpy(buffer, text.c_str(), needed);
        *length = needed;
        return trace.ret(OK);
    } catch (const std::bad_alloc&) {
        return trace.ret(HOST_MEMORY);
    }
}

// Writes the text as given, without its terminator and without parsing it. m_settings does not
// change, so new contents take effect here only after a forced load.
uint32_t deviceConfig::writeFile(const char* text) {
    SERVICE_TRACE(trace);
    if (text == nullptr) return trace.ret(ARGUMENTBAD);
    return trace.ret(atomicFile::write(m_path, text, std::strlen(text), kConfigFileMode, atomicFile::existing::replace));
}

// Stores m_settings as it stands and does not load first. The configuration must have been loaded
// or parsed before, or the defaults would replace the file.
uint32_t deviceConfig::storeConfig() {
    SERVICE_TRACE(trace);
    try {
        std::string text = composeSettings(m_settings);
        SERVICE_LOG(4, "json result: %s", text.c_str());
        return trace.ret(writeFile(text.c_str()));
    } catch (const std::bad_alloc&) {
        return trace.ret(HOST_MEMORY);
    }
}

uint32_t deviceConfig::getHardwareType(_devConfigHardwareType* hwType) {
    SERVICE_TRACE(trace);
    if (hwType == nullptr) return trace.ret(ARGUMENTBAD);
    // Returns at once when already loaded; on a failed load *hwType is left unwritten.
    uint32_t rc = loadConfig(0);
    if (rc != OK) return trace.ret(rc);
    *hwType = m_settings.hwType;
    return trace.ret(OK);
}

uint32_t deviceConfig::getUartBaudrate(uint32_t* baudrate) {
    SERVICE_TRACE(trace);
    if (baudrate == nullptr) return trace.ret(ARGUMENTBAD);
    uint32_t rc = loadConfig(0);
    if (rc != OK) return trace.ret(rc);
    *baudrate = m_settings.uartBaudrate;
    return trace.ret(OK);
}

// `list` is a reference to a vector inside m_settings, taken before the load. Loading refills that
// same object in place, so the copy below sees the new entries; passing the list by value would
// hand out the state from before the load.
template <typename T>
uint32_t deviceConfig::loadedList(const std::vector<T>& list, T* out, size_t* count) {
    if (count == nullptr) return ARGUMENTBAD;
    uint32_t rc = loadConfig(0);
    if (rc != OK) return rc;
    return copyList(list, out, count);
}

uint32_t deviceConfig::getSupportedCOSPIDs(int32_t* pids, size_t* count) {
    SERVICE_TRACE(trace);
    return trace.ret(loadedList(m_settings.cosPids, pids, count));
}

uint32_t deviceConfig::getSupportedCOSTypes(uint32_t* cosTypes, size_t* count) {
    SERVICE_TRACE(trace);
    return trace.ret(loadedList(m_settings.cosTypes, cosTypes, count));
}

uint32_t deviceConfig::getLoaderCOSTypes(uint32_t* cosTypes, size_t* count) {
    SERVICE_TRACE(trace);
    return trace.ret(loadedList(m_settings.loaderTypes, cosTypes, count));
}

// Reads the stored values without loading, so it needs an earlier successful load. A false *valid
// means the file gave no start index, and *value is then not to be used.
uint32_t deviceConfig::getStartEnrollID(bool* valid, uint64_t* value) const {
    if (valid == nullptr || value == nullptr) return ARGUMENTBAD;
    *valid = m_settings.validStartEnrollId;
    *value = m_settings.startEnrollId;
    return OK;
}

// Works like getStartEnrollID: no load of its own, and *value counts only when *valid is true,
// which keeps a configured 0 apart from a missing key.
uint32_t deviceConfig::getMaxTotalRecordCount(bool* valid, uint64_t* value) const {
    if (valid == nullptr || value == nullptr) return ARGUMENTBAD;
    *valid = m_settings.validMaxTotalRecordCount;
    *value = m_settings.maxTotalRecordCount;
    return OK;
}
