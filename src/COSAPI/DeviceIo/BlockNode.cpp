/*
 * Implements a transport that reaches a block device or a regular image file through positioned
 * reads and writes. Connecting opens and measures the path and returns a heap BlockDisk as the
 * opaque transport; commands cast that pointer back, and disconnecting closes the descriptor and
 * frees it. Commands arrive as an operation code and a parameter record in the context, not as
 * command bytes. Reads and writes must pass one bounds check before they touch the descriptor.
 */
#include "DeviceIo/BlockNode.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <new>

#include "DeviceIo/DeviceIoRet.h"
#include "DeviceIo/SdBlockRecords.h"

namespace {

struct BlockDisk {
    int fd;
    uint64_t bytes;       // size of the disk
    uint64_t sectorSize;  // logical sector size
    bool readOnly;        // opened for reading only: writes are refused
};

// A node or image the caller may only read is still read: it is opened
// read-only when writing is refused.
int openDisk(const char* path, bool* readOnly) {
    *readOnly = false;
    const int fd = open(path, O_RDWR | O_CLOEXEC);
    // Only a refusal to write leads to the second open; success, or another error such as ENOENT,
    // is returned at once.
    if (fd >= 0 || (errno != EACCES && errno != EROFS && errno != EPERM)) return fd;
    *readOnly = true;
    return open(path, O_RDONLY | O_CLOEXEC);
}

BlockDisk* diskOf(void* transport) { return static_cast<BlockDisk*>(transport); }

// Whole blocks inside the disk; false for anything that would wrap or reach
// past its end.
bool fits(const BlockDisk& disk, uint64_t block, uint64_t length) {
    if (length % kSdBlockBytes != 0) return false;
    // Comparing in blocks first keeps the multiplication below from wrapping and the subtraction
    // from going negative. On a disk of 10 blocks, block 10 passes with length 0 but fails with
    // one block, as no bytes remain.
    if (block > disk.bytes / kSdBlockBytes) return false;
    const uint64_t offset = block * kSdBlockBytes;
    return length <= disk.bytes - offset;
}

uint32_t writeAll(int fd, const uint8_t* data, uint64_t length, uint64_t offset) {
    while (length > 0) {
        // pwrite may store fewer bytes than asked, so the loop advances by what was done; a result
        // of zero counts as failure, which keeps it from spinning.
        const ssize_t done = pwrite(fd, data, length, static_cast<off_t>(offset));
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return DeviceIoRet::COMMUNICATE_FAIL;
        data += done;
        length -= static_cast<uint64_t>(done);
        offset += static_cast<uint64_t>(done);
    }
    // The blocks are on the disk before the call reports them written.
    return fdatasync(fd) == 0 ? DeviceIoRet::OK : DeviceIoRet::COMMUNICATE_FAIL;
}

uint32_t readAll(int fd, uint8_t* buffer, uint64_t length, uint64_t offset) {
    while (length > 0) {
        const ssize_t done = pread(fd, buffer, length, static_cast<off_t>(offset));
        if (done < 0 && errno == EINTR) continue;
        // Zero means end of file: an image that shrank after connecting fails here instead of
        // passing off a partly filled buffer as complete.
        if (done <= 0) return DeviceIoRet::COMMUNICATE_FAIL;
        buffer += done;
        length -= static_cast<uint64_t>(done);
        offset += static_cast<uint64_t>(done);
    }
    return DeviceIoRet::OK;
}

}  // namespace

extern "C" uint32_t BlockNode_EnumDevice_Ex(void*, char*, uint32_t* size, uint32_t* count) {
    // Both outputs are required, as they are set to zero to report an empty list.
    if (size == nullptr || count == nullptr) return DeviceIoRet::ARGUMENTBAD;
    *size = 0;
    *count = 0;
    return DeviceIoRet::OK;
}

extern "C" uint32_t BlockNode_Connect_Ex(const char* path, const _cosDeviceContext*, void** transport) {
    if (path == nullptr || transport == nullptr) return DeviceIoRet::ARGUMENTBAD;
    bool readOnly = false;
    const int fd = openDisk(path, &readOnly);
    if (fd < 0) return DeviceIoRet::CONNECT_FAIL;
    struct stat st {};
    // An image file keeps this default sector size; a block device's own value replaces it below.
    BlockDisk found{fd, 0, kSdBlockBytes, readOnly};
    bool usable = fstat(fd, &st) == 0;
    if (usable && S_ISBLK(st.st_mode)) {
        int sectorSize = 0;
        usable = ioctl(fd, BLKGETSIZE64, &found.bytes) == 0 && ioctl(fd, BLKSSZGET, &sectorSize) == 0 &&
                 sectorSize > 0;
        found.sectorSize = static_cast<uint64_t>(sectorSize);
    } else if (usable && S_ISREG(st.st_mode)) {
        found.bytes = static_cast<uint64_t>(st.st_size);
    } else {
        usable = false;
    }
    // The nothrow form keeps an exception from crossing the C interface; afterwards, usable tells
    // a failed allocation from an unsuitable path.
    BlockDisk* disk = usable ? new (std::nothrow) BlockDisk(found) : nullptr;
    if (disk == nullptr) {
        close(fd);
        return usable ? DeviceIoRet::HOST_MEMORY : DeviceIoRet::CONNECT_FAIL;
    }
    *transport = disk;
    return DeviceIoRet::OK;
}

extern "C" uint32_t BlockNode_DisConnect_Ex(void* transport, const _deviceContext*) {
    if (transport == nullptr) return DeviceIoRet::ARGUMENTBAD;
    BlockDisk* disk = diskOf(transport);
    // The transport pointer is dead after this call and must not be used again.
    close(disk->fd);
    delete disk;
    return DeviceIoRet::OK;
}

extern "C" uint32_t BlockNode_SendCmd_Ex(void* transport, const _deviceContext* ctx, const unsigned char*, uint32_t,
                                         unsigned char*, uint32_t*) {
    if (transport == nullptr || ctx == nullptr || ctx->operationParam == nullptr) return DeviceIoRet::ARGUMENTBAD;
    const BlockDisk& disk = *diskOf(transport);
    switch (ctx->operation) {
        case kSdOpGetSize:
            // This is the logical sector size, while block numbers in reads and writes count units
            // of kSdBlockBytes.
            static_cast<_device_paramter_getsize_sd*>(ctx->operationParam)->size = disk.sectorSize;
            return DeviceIoRet::OK;
        case kSdOpWrite: {
            const auto& write = *static_cast<const _device_paramter_write_sd*>(ctx->operationParam);
            // This test comes first, so even an empty write to a read-only disk is refused.
            if (disk.readOnly) return DeviceIoRet::PERMISSION_INVALID;
            if (!fits(disk, write.block, write.length)) return DeviceIoRet::ARGUMENTBAD;
            if (write.length == 0) return DeviceIoRet::OK;
            if (write.data == nullptr) return DeviceIoRet::ARGUMENTBAD;
            return writeAll(disk.fd, write.data, write.length, write.block * kSdBlockBytes);
        }
        case kSdOpRead: {
            const auto& read = *static_cast<const _device_paramter_read_sd*>(ctx->operationParam);
            if (!fits(disk, read.block, read.length)) return DeviceIoRet::ARGUMENTBAD;
            // An empty read inside the disk succeeds before the buffer is checked, so its buffer
            // may be null.
            if (read.length == 0) return DeviceIoRet::OK;
            if (read.buffer == nullptr) return DeviceIoRet::ARGUMENTBAD;
            return readAll(disk.fd, read.buffer, read.length, read.block * kSdBlockBytes);
        }
        default:
            return DeviceIoRet::CALL_NOT_SUPPORTED;
    }
}

extern "C" uint32_t BlockNode_Reset_Ex(void* transport, const _deviceContext*, unsigned char*, uint32_t*) {
    return transport == nullptr ? DeviceIoRet::ARGUMENTBAD : DeviceIoRet::OK;
}
