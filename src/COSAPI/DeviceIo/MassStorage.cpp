/*
 * Finds the SCSI disks of a catalogue row and exchanges commands with them through the Linux SG_IO
 * ioctl. Enumeration filters the listed devices by type and vendor, then turns each match's device
 * number into a node path. Connect opens such a path and builds a handle from a descriptor and a
 * named lock. Sending a command parses the caller's bytes and runs the result under that lock, and
 * disconnecting frees the handle.
 */
#include "DeviceIo/MassStorage.h"

#include <dirent.h>
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "DeviceIo/CommUtility/CommUtil.h"
#include "DeviceIo/DeviceIo.h"
#include "DeviceIo/DeviceIoRet.h"
#include "DeviceIo/MassStorageCommand.h"
#include "DeviceIo/ScsiSysfs.h"
#include "DeviceIo/ScsiVendorTable.h"

namespace {

using namespace DeviceIoRet;

constexpr uint8_t kSenseBytes = 32;
constexpr unsigned char kSgInterfaceId = 'S';

// The transport handle of one open disk.
struct MassStorageDisk {
    // -1 stands for no descriptor, since 0 is a valid one.
    int fd = -1;
    void* lock = nullptr;  // named lock "MassStorage_Lock_" + path
};

// A host:channel:target:lun entry and its four numbers, when they parse.
struct ScsiEntry {
    std::string name;
    std::optional<std::array<unsigned long, 4>> numbers;
};

// opendir and readdir, not scandir, so the listing can be redirected.
bool ListDir(const std::string& dir, std::vector<std::string>* names) {
    DIR* d = opendir(dir.c_str());
    // False means the directory could not be opened; an empty one gives true and adds no names.
    if (d == nullptr) return false;
    while (const dirent* entry = readdir(d)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names->push_back(name);
    }
    closedir(d);
    return true;
}

bool ReadFirstLine(const std::string& path, std::string* line) {
    std::ifstream file(path);
    if (!file) return false;
    std::getline(file, *line);
    // An empty file still counts as read and gives an empty line, because getline then sets only
    // the eof and fail bits; bad() reports a real read error.
    return !file.bad();
}

bool IsLinkOrDir(const std::string& path) {
    struct stat status {};
    // lstat examines the link itself, so a link counts whatever it points to.
    return lstat(path.c_str(), &status) == 0 && (S_ISLNK(status.st_mode) || S_ISDIR(status.st_mode));
}

// A link to a directory gives false here, which lets CheckDevice tell a containing folder from a
// link.
bool IsDir(const std::string& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool TypeAccepted(const std::string& deviceDir) {
    std::string line;
    return ReadFirstLine(deviceDir + "/type", &line) && ScsiSysfs_TypeAccepted(line);
}

bool VendorAccepted(const std::string& deviceDir, const ScsiVendorRow& row) {
    std::string line;
    return ReadFirstLine(deviceDir + "/vendor", &line) && ScsiSysfs_VendorAccepted(row, line);
}

// The folder of the device's node: block and tape-like entries end the
// search; a generic entry is kept unless one of those follows.
bool FindNodeEntry(const std::string& deviceDir, std::string* entry, bool* block) {
    std::vector<std::string> names;
    if (!ListDir(deviceDir, &names)) return false;
    bool found = false;
    // The listing comes in no fixed order. Generic followed by Block ends with Block, and Block
    // first breaks the loop before Generic could replace it.
    for (const std::string& name : names) {
        if (name[0] == '.' || !IsLinkOrDir(deviceDir + "/" + name)) continue;
        const ScsiNodeEntry kind = ScsiSysfs_NodeEntry(name);
        if (kind == ScsiNodeEntry::None) continue;
        *entry = name;
        *block = kind == ScsiNodeEntry::Block;
        found = true;
        if (kind != ScsiNodeEntry::Generic) break;
    }
    return found;
}

bool ReadDevNumbers(const std::string& dir, unsigned int* majorNumber, unsigned int* minorNumber) {
    std::string line;
    return ReadFirstLine(dir + "/dev", &line) && ScsiSysfs_ParseDevNumbers(line, majorNumber, minorNumber);
}

// The newest node of the wanted kind with that number; links are not followed.
bool FindNode(bool block, unsigned int majorNumber, unsigned int minorNumber, std::string* path) {
    std::vector<std::string> names;
    if (!ListDir(kMassStorageDevDir, &names)) return false;
    bool found = false;
    timespec newest{};
    for (const std::string& name : names) {
        const std::string candidate = std::string(kMassStorageDevDir) + "/" + name;
        struct stat status {};
        // A node that disappears between the listing and this call is simply skipped.
        if (lstat(candidate.c_str(), &status) != 0) continue;
        // Block and character devices number themselves independently, so the same major and minor
        // pair can exist as both and the kind must match too.
        if (block ? !S_ISBLK(status.st_mode) : !S_ISCHR(status.st_mode)) continue;
        if (major(status.st_rdev) != majorNumber || minor(status.st_rdev) != minorNumber) continue;
        const timespec& time = status.st_mtim;
        // Nanoseconds decide only within the same second: 10 s 5 ns replaces 10 s 3 ns. On an
        // exact tie the node found first stays.
        if (!found || time.tv_sec > newest.tv_sec || (time.tv_sec == newest.tv_sec && time.tv_nsec > newest.tv_nsec)) {
            *path = candidate;
            newest = time;
            found = true;
        }
    }
    return found;
}

// The node path of one listed device, or nothing when it is not the row's.
std::optional<std::string> CheckDevice(const std::string& name, const ScsiVendorRow& row) {
    const std::string deviceDir = std::string(kMassStorageScsiDevicesDir) + "/" + name;
    // An empty result at this or a later step drops only this device; the enumeration goes on with
    // the next.
    if (!TypeAccepted(deviceDir) || !VendorAccepted(deviceDir, row)) return std::nullopt;
    std::string entry;
    bool block = false;
    if (!FindNodeEntry(deviceDir, &entry, &block)) return std::nullopt;

    std::string nodeDir = deviceDir + "/" + entry;
    // A real directory is a container, as in block/sda, so its first visible entry is appended. A
    // link is kept as it is and resolved below.
    if (IsDir(nodeDir)) {
        std::vector<std::string> inner;
        if (!ListDir(nodeDir, &inner)) return std::nullopt;
        auto first = std::find_if(inner.begin(), inner.end(), [&](const std::string& n) {
            return n[0] != '.' && IsLinkOrDir(nodeDir + "/" + n);
        });
        if (first == inner.end()) return std::nullopt;
        nodeDir += "/" + *first;
    }
    // Given a null buffer, realpath allocates the result, which is copied and then freed.
    char* canonical = realpath(nodeDir.c_str(), nullptr);
    if (canonical == nullptr) return std::nullopt;
    const std::string resolved = canonical;
    std::free(canonical);

    unsigned int majorNumber = 0;
    unsigned int minorNumber = 0;
    if (!ReadDevNumbers(resolved, &majorNumber, &minorNumber)) return std::nullopt;
    std::string node;
    if (!FindNode(block, majorNumber, minorNumber, &node)) return std::nullopt;
    return node;
}

uint32_t Enumerate(uint32_t devType, char* paths, uint32_t* size, uint32_t* count) {
    if (size == nullptr || count == nullptr) return ARGUMENTBAD;
    const ScsiVendorRow* row = ScsiVendor_FindRow(devType);
    if (row == nullptr) return ARGUMENTBAD;

    std::vector<std::string> names;
    if (!ListDir(kMassStorageScsiDevicesDir, &names)) return ENUM_FAIL;
    std::vector<ScsiEntry> entries;
    for (std::string& name : names) {
        if (ScsiSysfs_NamesDevice(name)) entries.push_back({name, ScsiSysfs_ParseAddress(name)});
    }
    // Unparsed names first, then by host, channel, target and lun.
    std::stable_sort(entries.begin(), entries.end(), [](const ScsiEntry& a, const ScsiEntry& b) {
        // Two unparsed names compare as equal, so the stable sort keeps them in listing order.
        if (!a.numbers || !b.numbers) return !a.numbers && b.numbers;
        // Numbers compare by value, not as text: 0:0:2:0 comes before 0:0:10:0.
        return *a.numbers < *b.numbers;
    });

    std::vector<std::string> nodes;
    for (const ScsiEntry& entry : entries) {
        if (entry.name.size() >= kDeviceIoPathSize) continue;
        if (std::optional<std::string> node = CheckDevice(entry.name, *row)) nodes.push_back(std::move(*node));
    }

    uint64_t needed = 1;  // the final NUL
    // Two paths of 8 characters need 1 + 9 + 9 = 19 bytes; with no disks the list is a single NUL.
    for (const std::string& node : nodes) needed += node.size() + 1;
    // Checked before the narrowing below, which would otherwise wrap to a small size. Size and
    // count stay untouched in this case.
    if (needed > UINT32_MAX) return BUFFER_TOO_SMALL;
    const uint32_t capacity = *size;
    *size = static_cast<uint32_t>(needed);
    *count = static_cast<uint32_t>(nodes.size());
    // A null buffer is a size query: the caller learns the needed size and count, then calls again
    // with a buffer.
    if (paths == nullptr) return OK;
    // A buffer that cannot hold every path gets none of them: dropping some
    // while counting them would hand the caller a list that does not add up.
    if (capacity < needed) return BUFFER_TOO_SMALL;
    size_t offset = 0;
    for (const std::string& node : nodes) {
        std::memcpy(paths + offset, node.c_str(), node.size() + 1);
        offset += node.size() + 1;
    }
    // offset is now needed - 1, so this NUL fills the last byte counted.
    paths[offset] = '\0';
    return OK;
}

// Also accepts a half-built disk, as Connect passes one when its lock could not be created.
void ReleaseDisk(MassStorageDisk* disk) {
    if (disk->fd != -1) close(disk->fd);
    if (disk->lock != nullptr) CommUtil_Mutex_Destroy(disk->lock);
    delete disk;
}

// Sends one command and waits for its end. On success transferred is the requested length less the
// residual: 512 requested with 112 left over gives 400, while a residual of 600 or -1 gives 0. On
// failure it is not written.
uint32_t RunCommand(int fd, const MassStorageCommand& command, int direction, unsigned char* data, uint32_t dataLen,
                    unsigned int timeoutMs, uint32_t* transferred) {
    unsigned char cdb[kMassStorageMaxCdbBytes] = {};
    // Needs cdbLen to be at most kMassStorageMaxCdbBytes, the size of the local copy.
    std::memcpy(cdb, command.cdb, command.cdbLen);
    unsigned char sense[kSenseBytes] = {};
    sg_io_hdr_t request{};
    request.interface_id = kSgInterfaceId;
    request.dxfer_direction = direction;
    request.cmd_len = command.cdbLen;
    request.mx_sb_len = sizeof sense;
    request.sbp = sense;
    request.cmdp = cdb;
    // Without data, length and pointer keep the zeros of the initialised request.
    if (dataLen > 0) {
        request.dxfer_len = dataLen;
        request.dxferp = data;
    }
    request.timeout = timeoutMs;
    if (ioctl(fd, SG_IO, &request) != 0) return COMMUNICATE_FAIL;
    // A zero from ioctl says only that the request was carried out; a command the device refused
    // shows up in info and status.
    if ((request.info & SG_INFO_CHECK) != 0 || request.status != 0) return COMMUNICATE_FAIL;
    // A residual outside 0..dataLen is no count at all: nothing is claimed.
    const int resid = request.resid;
    *transferred = resid >= 0 && static_cast<uint32_t>(resid) <= dataLen ? dataLen - static_cast<uint32_t>(resid) : 0;
    return OK;
}

// Runs with the disk's lock held. The context's mode picks the direction, and a mode that is
// neither write-only nor read-only is refused before anything reaches the disk.
uint32_t ExchangeLocked(MassStorageDisk* disk, const _deviceContext* ctx, const unsigned char* in, uint32_t inLen,
                        unsigned char* out, uint32_t* outLen) {
    if (ctx == nullptr) return CALL_NOT_SUPPORTED;
    const unsigned int timeoutMs = MassStorage_TimeoutMs(ctx);
    MassStorageCommand command;
    uint32_t transferred = 0;
    if (ctx->mode == kDevCtxModeWriteOnly) {
        const uint32_t rc = MassStorage_ParseCommand(in, inLen, false, &command);
        if (rc != OK) return rc;
        // The request structure takes a non-const pointer for both directions; in this one the
        // buffer is only read. The transferred count is not reported to the caller.
        return RunCommand(disk->fd, command, SG_DXFER_TO_DEV, const_cast<unsigned char*>(command.data),
                          command.dataLen, timeoutMs, &transferred);
    }
    if (ctx->mode == kDevCtxModeReadOnly) {
        if (out == nullptr || outLen == nullptr) return ARGUMENTBAD;
        const uint32_t rc = MassStorage_ParseCommand(in, inLen, true, &command);
        if (rc != OK) return rc;
        // *outLen enters as the number of bytes to request and becomes the number received only on
        // success, so a failed read leaves it unchanged.
        const uint32_t result = RunCommand(disk->fd, command, SG_DXFER_FROM_DEV, out, *outLen, timeoutMs, &transferred);
        if (result == OK) *outLen = transferred;
        return result;
    }
    return CALL_NOT_SUPPORTED;
}

}  // namespace

extern "C" {

// Each generated function differs only in its device type. Running out of memory becomes a return
// code, since the C interface has no way to pass on the exception.
#define MASSSTORAGE_DEFINE_ENUMERATOR(type, name)                                  \
    uint32_t name(void* context, char* paths, uint32_t* size, uint32_t* count) {  \
        (void)context;                                                             \
        try {                                                                      \
            return Enumerate(type, paths, size, count);                            \
        } catch (const std::bad_alloc&) {                                          \
            return HOST_MEMORY;                                                    \
        }                                                                          \
    }
MASSSTORAGE_SCSI_ENUMERATORS(MASSSTORAGE_DEFINE_ENUMERATOR)
#undef MASSSTORAGE_DEFINE_ENUMERATOR

uint32_t MassStorage_Connect_Ex(const char* path, const _cosDeviceContext* ctx, void** transport) {
    (void)ctx;
    if (path == nullptr || path[0] == '\0' || transport == nullptr) return ARGUMENTBAD;
    // Only a disk's node is opened, never a file a caller names.
    struct stat status {};
    // stat follows links, so a link to a device node is accepted here, while the enumeration skips
    // links.
    if (stat(path, &status) != 0 || !(S_ISBLK(status.st_mode) || S_ISCHR(status.st_mode))) return CONNECT_FAIL;
    const int fd = open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return CONNECT_FAIL;
    // Until the disk object exists nothing else owns the descriptor, so this failure closes it by
    // hand; later ones go through ReleaseDisk.
    auto* disk = new (std::nothrow) MassStorageDisk;
    if (disk == nullptr) {
        close(fd);
        return HOST_MEMORY;
    }
    disk->fd = fd;
    const uint32_t rc = MassStorage_InitLock(path, &disk->lock);
    if (rc != OK) {
        ReleaseDisk(disk);
        return rc;
    }
    *transport = disk;
    return OK;
}

// The handle is invalid afterwards. No command may still be running on it, because its lock is
// destroyed as well.
uint32_t MassStorage_DisConnect_Ex(void* transport, const _deviceContext* ctx) {
    (void)ctx;
    if (transport == nullptr) return ARGUMENTBAD;
    ReleaseDisk(static_cast<MassStorageDisk*>(transport));
    return OK;
}

uint32_t MassStorage_SendCmd_Ex(void* transport, const _deviceContext* ctx, const unsigned char* in, uint32_t inLen,
                                unsigned char* out, uint32_t* outLen) {
    auto* disk = static_cast<MassStorageDisk*>(transport);
    if (disk == nullptr) return ARGUMENTBAD;
    // The lock covers parsing and the ioctl together, so commands under the same lock run one
    // after another.
    return MassStorage_Locked(disk->lock, [&] { return ExchangeLocked(disk, ctx, in, inLen, out, outLen); });
}

// Nothing is sent to the disk; success is returned for every argument, and out and outLen stay as
// they were.
uint32_t MassStorage_Reset_Ex(void* transport, const _deviceContext* ctx, unsigned char* out, uint32_t* outLen) {
    (void)transport;
    (void)ctx;
    (void)out;
    (void)outLen;
    return OK;
}

}  // extern "C"
