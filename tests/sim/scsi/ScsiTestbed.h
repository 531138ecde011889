// A umockdev testbed holding emulated SCSI devices as sysfs and /dev show
// them to a program under the preload: /sys/bus/scsi/devices/H:C:T:L with
// "type", "vendor" and "model", the "block/<disk>" and "scsi_generic/<sgN>"
// folders with their "dev" numbers, and the device nodes, which answer the
// SG_IO request through a ScsiTarget. Every request is recorded as the host
// built it, and the next request may be made to fail.
//
// The program runs under the umockdev preload, with its temporary files in a
// short folder of its own: the kit's start-up step (sim/start/KitStart.h)
// sees to both before main. A testbed that could not hold its nodes' sockets
// throws at once, with the reason.
#pragma once

#include <scsi/sg.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/scsi/ScsiTarget.h"

typedef struct _UMockdevTestbed UMockdevTestbed;

namespace scsisim {

// A TEST UNIT READY request for SG_IO: the least a host asks of a unit.
inline sg_io_hdr_t TestUnitReadyRequest() {
    // SG_IO only reads the command; every request may share it.
    static unsigned char testUnitReady[6] = {};
    sg_io_hdr_t request{};
    request.interface_id = 'S';
    request.dxfer_direction = SG_DXFER_NONE;
    request.cmd_len = sizeof testUnitReady;
    request.cmdp = testUnitReady;
    request.timeout = 5000;
    return request;
}

struct ScsiDeviceDescription {
    std::string address = "0:0:0:0";  // host:channel:target:lun
    std::string type = "0";            // the "type" attribute: 0 disk, 1 tape, 5 CD/DVD
    std::string vendor = "Generic ";   // as the kernel writes it, padded to 8
    std::string model = "SIM DISK        ";
    // "block/<blockName>" with a block node; empty: none.
    std::string blockName;
    unsigned blockMajor = 8;
    unsigned blockMinor = 0;
    // "scsi_generic/<genericName>" with a character node; empty: none.
    std::string genericName;
    unsigned genericMajor = 21;
    unsigned genericMinor = 0;
};

// One SG_IO request as the host filled it in.
struct SgRequest {
    std::string node;           // "/dev/sdb"
    int interfaceId = 0;
    int direction = 0;          // SG_DXFER_*
    unsigned cmdLen = 0;
    Bytes cdb;                  // the cmdLen bytes the host gave
    unsigned dxferLen = 0;
    unsigned mxSbLen = 0;
    unsigned timeoutMs = 0;
    Bytes dataOut;
};

class ScsiTestbed {
public:
    ScsiTestbed();
    ~ScsiTestbed();
    ScsiTestbed(const ScsiTestbed&) = delete;
    ScsiTestbed& operator=(const ScsiTestbed&) = delete;

    bool InMockEnvironment() const;
    std::string RootDir() const;

    // Adds a device whose nodes hand SG_IO to target (not owned; it must
    // outlive the testbed). The nodes are "/dev/<blockName>" and
    // "/dev/<genericName>".
    void AddDevice(const ScsiDeviceDescription& desc, ScsiTarget* target);
    // An entry of /sys/bus/scsi/devices that names no disk ("host0",
    // "target0:0:0").
    void AddOtherEntry(const std::string& name);
    // A further node of /dev with the given numbers and modification time
    // (seconds since the epoch); it answers no request.
    void AddNode(const std::string& name, bool block, unsigned majorNumber, unsigned minorNumber, time_t mtime);
    // Sets the modification time of a node.
    void SetNodeTime(const std::string& name, time_t mtime);

    std::vector<SgRequest> Requests() const;
    void ClearRequests();
    // The next SG_IO request fails with err before it reaches the target.
    void FailNextRequest(int err);

    struct Node;

private:
    std::string MakeNode(const std::string& parent, const char* subsystem, const std::string& folder,
                         const std::string& name, bool block, unsigned majorNumber, unsigned minorNumber);
    friend struct Node;
    bool Handle(Node& node, void* client);

    UMockdevTestbed* m_testbed = nullptr;
    std::string m_root;
    std::vector<std::unique_ptr<Node>> m_nodes;

    mutable std::mutex m_mutex;
    std::vector<SgRequest> m_requests;
    int m_failNext = 0;
};

}  // namespace scsisim
