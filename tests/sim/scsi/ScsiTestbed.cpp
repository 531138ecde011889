/*
 * Builds a umockdev tree of SCSI devices and answers the ioctls made on their nodes. AddDevice
 * creates the sysfs entry and the nodes and attaches one handler to each; an ioctl then comes
 * through Node::OnIoctl to Handle, which fetches the host's sg_io_hdr_t, records it, runs the
 * target and writes the answer into the same header before completing the call. The recorded
 * requests and the one-shot failure are shared with the emulation side under m_mutex, while the
 * target runs outside that lock.
 */
#include "sim/scsi/ScsiTestbed.h"

#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/stat.h>
#include <umockdev.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "sim/start/KitStart.h"

namespace scsisim {

namespace {

constexpr unsigned char kSgInterfaceId = 'S';
constexpr unsigned char kDriverSense = 0x08;

// Follows the pointer stored at offset in data and fetches length bytes of the client's memory
// behind it. The caller owns the reference it gets and must release it; a null result means the
// memory could not be had.
UMockdevIoctlData* Resolve(UMockdevIoctlData* data, size_t offset, size_t length) {
    GError* error = nullptr;
    UMockdevIoctlData* child = umockdev_ioctl_data_resolve(data, offset, length, &error);
    if (error != nullptr) {
        g_clear_error(&error);
        if (child != nullptr) g_object_unref(child);
        return nullptr;
    }
    return child;
}

// Creates or empties the file, with any folders it needs. An mtime of 0 leaves the time as it
// falls out of the write.
void Touch(const std::string& path, mode_t mode, time_t mtime) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    { std::ofstream file(path, std::ios::trunc); }
    // The mode is set by chmod because the umask would take bits away from a mode given at
    // creation.
    if (chmod(path.c_str(), mode) != 0) throw std::runtime_error("scsisim: cannot set the mode of " + path);
    if (mtime != 0) {
        const timespec times[2] = {{mtime, 0}, {mtime, 0}};
        utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
}

}  // namespace

// The signal handler gets a raw pointer to this, so a Node must keep its address and live as long
// as its handler can fire.
struct ScsiTestbed::Node {
    ScsiTestbed* testbed = nullptr;
    ScsiTarget* target = nullptr;
    std::string path;  // "/dev/sdb"
    UMockdevIoctlBase* handler = nullptr;

    static gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user) {
        Node* node = static_cast<Node*>(user);
        return node->testbed->Handle(*node, client) ? TRUE : FALSE;
    }
};

ScsiTestbed::ScsiTestbed() {
    // Without room for its sockets umockdev would abort the program at the
    // first node, or leave its clients waiting for good.
    if (const std::string& why = simstart::TemporaryFolderProblem(); !why.empty()) {
        throw std::runtime_error("scsisim: no folder for the testbed: " + why);
    }
    m_testbed = simstart::NewTestbed();
    gchar* root = umockdev_testbed_get_root_dir(m_testbed);
    m_root = root;
    g_free(root);
    if (const std::string why = simstart::SocketRoomProblem(m_root, simstart::kOtherNodes); !why.empty()) {
        // A constructor that throws gets no destructor call, so the testbed must be dropped here
        // by hand.
        simstart::DropTestbed(m_testbed);
        throw std::runtime_error("scsisim: " + why);
    }
    std::filesystem::create_directories(m_root + "/dev");
}

ScsiTestbed::~ScsiTestbed() {
    // The testbed goes first, while the handlers and the Node objects they point to still exist;
    // the nodes themselves are freed after this body.
    simstart::DropTestbed(m_testbed);
    for (auto& node : m_nodes) {
        if (node->handler != nullptr) g_object_unref(node->handler);
    }
}

bool ScsiTestbed::InMockEnvironment() const {
    return simstart::PreloadActive() && umockdev_in_mock_environment() != FALSE;
}

std::string ScsiTestbed::RootDir() const { return m_root; }

// Adds the child device and its /dev file and returns the path as a program under the preload sees
// it, without m_root. For folder "block", name "sdb" and numbers 8 and 16, the dev attribute is
// "8:16" and the result "/dev/sdb".
std::string ScsiTestbed::MakeNode(const std::string& parent, const char* subsystem, const std::string& folder,
                                  const std::string& name, bool block, unsigned majorNumber, unsigned minorNumber) {
    // umockdev adds a device only below an existing folder.
    const std::string parentDir = parent + "/" + folder;
    std::filesystem::create_directories(m_root + parentDir);
    const std::string dev = std::to_string(majorNumber) + ":" + std::to_string(minorNumber) + "\n";
    const std::string devName = "/dev/" + name;
    // The first null ends the attribute pairs and the second the property pairs; a name without
    // its value would shift the rest.
    gchar* sysPath = umockdev_testbed_add_device(m_testbed, subsystem, name.c_str(), parentDir.c_str(), "dev",
                                                 dev.c_str(), nullptr, "DEVNAME", devName.c_str(), nullptr);
    if (sysPath == nullptr) throw std::runtime_error("scsisim: cannot add " + devName);
    g_free(sysPath);
    // A regular file serves as the node; the sticky bit makes it a block node.
    Touch(m_root + devName, block ? 01660 : 0660, 0);
    return devName;
}

void ScsiTestbed::AddDevice(const ScsiDeviceDescription& desc, ScsiTarget* target) {
    // sysfs attributes end in a newline, so the text is given one.
    const std::string type = desc.type + "\n";
    const std::string vendor = desc.vendor + "\n";
    const std::string model = desc.model + "\n";
    gchar* sysPath = umockdev_testbed_add_device(m_testbed, "scsi", desc.address.c_str(), nullptr, "type",
                                                 type.c_str(), "vendor", vendor.c_str(), "model", model.c_str(),
                                                 nullptr, "DEVTYPE", "scsi_device", nullptr);
    if (sysPath == nullptr) throw std::runtime_error("scsisim: cannot add " + desc.address);
    const std::string device = sysPath;
    g_free(sysPath);

    std::vector<std::string> nodes;
    if (!desc.blockName.empty()) {
        nodes.push_back(MakeNode(device, "block", "block", desc.blockName, true, desc.blockMajor, desc.blockMinor));
    }
    if (!desc.genericName.empty()) {
        nodes.push_back(MakeNode(device, "scsi_generic", "scsi_generic", desc.genericName, false, desc.genericMajor,
                                 desc.genericMinor));
    }
    for (const std::string& path : nodes) {
        // Checked before the attach, for the reason given in the constructor: afterwards there may
        // be no error to catch.
        if (const std::string why = simstart::SocketRoomProblem(m_root, path); !why.empty()) {
            throw std::runtime_error("scsisim: " + why);
        }
        auto node = std::make_unique<Node>();
        node->testbed = this;
        node->target = target;
        node->path = path;
        node->handler = umockdev_ioctl_base_new();
        // The raw pointer stays good when node moves into m_nodes below, because moving a
        // unique_ptr leaves the object where it is.
        g_signal_connect(node->handler, "handle-ioctl", G_CALLBACK(Node::OnIoctl), node.get());
        GError* error = nullptr;
        if (!umockdev_testbed_attach_ioctl(m_testbed, path.c_str(), node->handler, &error)) {
            const std::string message = error != nullptr ? error->message : "unknown";
            g_clear_error(&error);
            throw std::runtime_error("scsisim: attach_ioctl failed: " + message);
        }
        m_nodes.push_back(std::move(node));
    }
}

void ScsiTestbed::AddOtherEntry(const std::string& name) {
    gchar* sysPath = umockdev_testbed_add_device(m_testbed, "scsi", name.c_str(), nullptr, nullptr, nullptr);
    if (sysPath == nullptr) throw std::runtime_error("scsisim: cannot add " + name);
    g_free(sysPath);
}

void ScsiTestbed::AddNode(const std::string& name, bool block, unsigned majorNumber, unsigned minorNumber,
                          time_t mtime) {
    const std::string path = m_root + "/dev/" + name;
    Touch(path, block ? 01660 : 0660, mtime);
    // How the preload learns a node's numbers.
    const std::string link = m_root + "/dev/.node/" + name;
    std::filesystem::create_directories(m_root + "/dev/.node");
    // create_symlink fails if the name is taken, so an old link goes first and a node can be given
    // new numbers.
    std::filesystem::remove(link);
    std::filesystem::create_symlink(std::to_string(majorNumber) + ":" + std::to_string(minorNumber), link);
}

void ScsiTestbed::SetNodeTime(const std::string& name, time_t mtime) {
    const timespec times[2] = {{mtime, 0}, {mtime, 0}};
    utimensat(AT_FDCWD, (m_root + "/dev/" + name).c_str(), times, 0);
}

std::vector<SgRequest> ScsiTestbed::Requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

void ScsiTestbed::ClearRequests() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.clear();
}

void ScsiTestbed::FailNextRequest(int err) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failNext = err;
}

// Completes the client exactly once on each path and so returns true even when the request fails.
bool ScsiTestbed::Handle(Node& node, void* rawClient) {
    auto* client = static_cast<UMockdevIoctlClient*>(rawClient);
    // Other ioctls are neither recorded nor do they use up an armed failure.
    if (umockdev_ioctl_client_get_request(client) != SG_IO) {
        umockdev_ioctl_client_complete(client, -1, ENOTTY);
        return true;
    }
    UMockdevIoctlData* header = Resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(sg_io_hdr_t));
    if (header == nullptr) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return true;
    }
    auto* h = reinterpret_cast<sg_io_hdr_t*>(header->data);
    SgRequest request;
    request.node = node.path;
    request.interfaceId = h->interface_id;
    request.direction = h->dxfer_direction;
    request.cmdLen = h->cmd_len;
    request.dxferLen = h->dxfer_len;
    request.mxSbLen = h->mx_sb_len;
    request.timeoutMs = h->timeout;

    // A command length of 0 or a pointer that cannot be followed leaves cdb null, which the checks
    // below refuse with EINVAL.
    UMockdevIoctlData* cdb = h->cmd_len > 0 ? Resolve(header, offsetof(sg_io_hdr_t, cmdp), h->cmd_len) : nullptr;
    if (cdb != nullptr) request.cdb.assign(cdb->data, cdb->data + h->cmd_len);
    UMockdevIoctlData* data =
        h->dxfer_len > 0 ? Resolve(header, offsetof(sg_io_hdr_t, dxferp), h->dxfer_len) : nullptr;
    if (data != nullptr && h->dxfer_direction == SG_DXFER_TO_DEV) {
        request.dataOut.assign(data->data, data->data + h->dxfer_len);
    }
    int fail = 0;
    {
        // The lock covers only the list and the armed error, and is let go before the target runs,
        // so Requests can be called meanwhile. A request that is about to fail is recorded as
        // well.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(request);
        std::swap(fail, m_failNext);
    }

    int result = 0;
    int err = 0;
    UMockdevIoctlData* sense = nullptr;
    // The armed failure comes before the checks, so it is reported even for a malformed request.
    if (fail != 0) {
        result = -1;
        err = fail;
    } else if (h->interface_id != kSgInterfaceId || cdb == nullptr || node.target == nullptr) {
        result = -1;
        err = EINVAL;
    } else {
        ScsiCommand command;
        command.cdb = request.cdb;
        command.direction = h->dxfer_direction == SG_DXFER_TO_DEV   ? Direction::ToDevice
                            : h->dxfer_direction == SG_DXFER_FROM_DEV ? Direction::FromDevice
                                                                      : Direction::None;
        command.dataOut = request.dataOut;
        command.dataInLength = command.direction == Direction::FromDevice ? h->dxfer_len : 0;
        const ScsiResult answer = node.target->Execute(command);

        size_t copied = 0;
        if (command.direction == Direction::FromDevice && data != nullptr) {
            copied = std::min<size_t>(answer.dataIn.size(), h->dxfer_len);
            std::copy_n(answer.dataIn.begin(), copied, data->data);
        }
        // For a read this is what the target left unfilled: 512 asked and 36 answered gives 476.
        h->resid = static_cast<int>(h->dxfer_len - copied);
        h->status = answer.status;
        // This field holds the status without its lowest bit: 0x02 becomes 0x01.
        h->masked_status = static_cast<unsigned char>(answer.status >> 1);
        h->host_status = 0;
        h->driver_status = answer.status == kStatusGood ? 0 : kDriverSense;
        h->sb_len_wr = 0;
        if (!answer.sense.empty() && h->mx_sb_len > 0) {
            // The host's limit wins: 18 bytes of sense with room for 8 give 8. mx_sb_len is an
            // unsigned char, so the length fits sb_len_wr.
            const size_t senseLen = std::min<size_t>(answer.sense.size(), h->mx_sb_len);
            sense = Resolve(header, offsetof(sg_io_hdr_t, sbp), senseLen);
            if (sense != nullptr) {
                std::copy_n(answer.sense.begin(), senseLen, sense->data);
                h->sb_len_wr = static_cast<unsigned char>(senseLen);
            }
        }
        h->info = answer.status == kStatusGood ? 0 : SG_INFO_CHECK;
        h->duration = 1;
    }
    // The host's memory takes the changes on completion; the data objects
    // are let go after it.
    umockdev_ioctl_client_complete(client, result, err);
    for (UMockdevIoctlData* child : {sense, data, cdb}) {
        if (child != nullptr) g_object_unref(child);
    }
    g_object_unref(header);
    return true;
}

}  // namespace scsisim
