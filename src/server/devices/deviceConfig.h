// The service's one configuration file: a JSON object naming the kind of
// module the service drives, the COS types and serial ports it accepts, the
// enrolment index range, the behaviour switches and the firmware-update
// settings. Read once when first needed and then kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Kind of module the service drives.
enum _devConfigHardwareType : uint32_t {
    DEV_CONFIG_HW_NONE = 0,  // nothing loaded yet
    DEV_CONFIG_HW_USB = 1,
    DEV_CONFIG_HW_UART_MOC = 2,
    DEV_CONFIG_HW_UART_MOH = 3,
    DEV_CONFIG_HW_UART_MOS = 4,
};

// The most COS types the enumeration can match against.
constexpr size_t kMaxSupportedCOSTypes = 256;
// The largest configuration file read, far above any real configuration: a
// larger one is refused before it is read, so that no file can hold the bus
// thread or the service's memory while it is parsed.
constexpr size_t kMaxConfigFileBytes = 1024 * 1024;
// The most entries of each list of the file (product ids, COS types, paths,
// loader types).
constexpr size_t kMaxConfigListEntries = 256;
// The most values (numbers, strings, lists, members) a configuration text
// may hold; counted before the text is parsed, so that the parsed tree stays
// small whatever the text.
constexpr size_t kMaxConfigValues = 4096;

// Every value of the file, as the parser hands it over.
struct deviceSettings {
    _devConfigHardwareType hwType = DEV_CONFIG_HW_NONE;
    std::vector<int32_t> cosPids;
    // COS types the device enumeration accepts; for the serial kinds the one
    // fixed type of the kind.
    std::vector<uint32_t> cosTypes;
    uint32_t uartBaudrate = 0;
    std::vector<std::string> uartPaths;
    bool validStartEnrollId = false;
    uint64_t startEnrollId = 0;
    bool validMaxTotalRecordCount = false;
    uint64_t maxTotalRecordCount = 0;
    bool verifyBeforeEnroll = false;
    bool recordIsVector = false;
    bool snBinding = false;
    bool updateFirmwareValid = false;
    std::vector<uint32_t> loaderTypes;

    bool operator==(const deviceSettings&) const = default;
};

class deviceConfig {
public:
    // Where the service's configuration lives.
    static constexpr const char* kConfigPath = "/etc/kvz/m7081/com.kvz.m7081.devconf";

    // A configuration read from `path`; the service's own is getInstance().
    explicit deviceConfig(std::string path);
    deviceConfig(const deviceConfig&) = delete;
    deviceConfig& operator=(const deviceConfig&) = delete;

    // The service's configuration, read from kConfigPath; made on first use.
    static deviceConfig* getInstance();

    // "usb", "uart_moc", "uart_moh", "uart_mos"; "invalid" for other values.
    static const char* getHwTypeString(uint32_t hwType);
    // Exact, case-sensitive match of one of the four texts; 0 otherwise.
    static _devConfigHardwareType getHwTypeFromString(const char* text);

    // The configuration text to settings: ARGUMENTBAD for a null text or out,
    // IN_DATA_INVALID for text that is not JSON, a required key missing, a key
    // or element of the wrong type, a value out of its range, or a text or
    // list past its limit. Nothing is stored in `out` unless the whole text
    // is good.
    static uint32_t parseSettings(const char* text, deviceSettings* out);
    // The settings as one line of JSON that parseSettings reads back.
    static std::string composeSettings(const deviceSettings& settings);

    // Reads and parses the file when `force` is set or nothing is loaded yet.
    // A failed load leaves the configuration unloaded, to be tried again.
    uint32_t loadConfig(uint8_t force);
    // The whole file as NUL-terminated text. A null buffer stores the needed
    // length (size + 1); a shorter length gives BUFFER_TOO_SMALL. A file over
    // kMaxConfigFileBytes gives IN_DATA_INVALID without being read.
    uint32_t readFile(char* buffer, size_t* length);
    // Parses `text` and keeps its values; a failure keeps nothing.
    uint32_t parseJson(const char* text);
    uint32_t printConfig();
    // Drops the lists (COS types, product ids, paths, loader types).
    uint32_t clearCache();
    // The configuration text, with the buffer convention.
    uint32_t composeJson(char* buffer, size_t* length);
    // Replaces the file with `text` (a temporary file renamed over it).
    uint32_t writeFile(const char* text);
    uint32_t storeConfig();

    // Getters that load first and pass on a failed load's code.
    uint32_t getHardwareType(_devConfigHardwareType* hwType);
    uint32_t getUartBaudrate(uint32_t* baudrate);
    uint32_t getSupportedCOSPIDs(int32_t* pids, size_t* count);
    uint32_t getSupportedCOSTypes(uint32_t* cosTypes, size_t* count);
    uint32_t getLoaderCOSTypes(uint32_t* cosTypes, size_t* count);

    // Getters of the stored values; meaningful after a successful load.
    size_t getUartPathCount() const { return m_settings.uartPaths.size(); }
    const std::vector<std::string>& getUartPaths() const { return m_settings.uartPaths; }
    uint32_t getStartEnrollID(bool* valid, uint64_t* value) const;
    uint32_t getMaxTotalRecordCount(bool* valid, uint64_t* value) const;
    bool getVerifyBeforeEnroll() const { return m_settings.verifyBeforeEnroll; }
    bool getRecordIsVector() const { return m_settings.recordIsVector; }
    bool getSNBinding() const { return m_settings.snBinding; }
    bool getUpdateFirmwareValid() const { return m_settings.updateFirmwareValid; }

private:
    // Loads the configuration, then copies one of its lists out.
    template <typename T>
    uint32_t loadedList(const std::vector<T>& list, T* out, size_t* count);

    std::string m_path;
    bool m_loaded = false;
    deviceSettings m_settings;
};
