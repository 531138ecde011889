/*
 * Builds ready-made settings for simulated modules: each factory takes the defaults of
 * ModuleConfig, changes what sets its model apart (nothing for kvz7081), then loads the
 * development key and guard data from the folder compiled in as M7081_SIM_KEYS_DIR. The factories
 * drop the load result, so a missing file shows only later, when the engine refuses key commands
 * or an empty guard takes any data.
 */
#include "sim/module/ModuleConfig.h"

namespace modulesim {

#ifndef M7081_SIM_KEYS_DIR
#error "M7081_SIM_KEYS_DIR must name the development key folder"
#endif

std::string ModuleConfig::keysDir()
{
    return M7081_SIM_KEYS_DIR;
}

bool ModuleConfig::loadDevelopmentSecrets(const std::string& keyFile)
{
    key = Sm2Key::loadPem(keysDir() + "/" + keyFile);
    std::optional<Bytes> loader = readHexFile(keysDir() + "/module-loader-guard.hex");
    std::optional<Bytes> clear = readHexFile(keysDir() + "/module-clear-guard.hex");
    if (loader) loaderGuard = *loader;
    if (clear) clearGuard = *clear;
    // Whatever was read is kept even when the result is false: a loader guard of 3 bytes fails
    // here but stays in loaderGuard.
    return key && loader && loader->size() == 4 && clear && clear->size() == 128;
}

ModuleConfig ModuleConfig::kvz7081()
{
    ModuleConfig config;
    config.loadDevelopmentSecrets();
    return config;
}

ModuleConfig ModuleConfig::zq460()
{
    ModuleConfig config;
    config.serialNumber = "SIM0460MODULE001W5-0000000000001";
    config.productId = 0x0460;
    config.firmwareVersion = "V3.0.61_01|";
    config.loaderSerial = fromText("SIMLOADER0460001");
    config.userIds = {0x7e4b, 0x8020};
    config.loaderIds = {0x7e4b, 0x8001};
    config.loadDevelopmentSecrets();
    return config;
}

ModuleConfig ModuleConfig::serialMoc()
{
    ModuleConfig config;
    config.serialNumber = "SIM0020MODULE001W5-0000000000001";
    config.serialLine = true;
    config.loadDevelopmentSecrets();
    return config;
}

}  // namespace modulesim
