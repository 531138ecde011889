/*
 * Plays the key's side of an APDU exchange against state kept in memory. handle() records the
 * bytes, serves an injected failure if one is waiting, and otherwise parses the command and passes
 * it by class to answer() or answerFE(). Starting a capture loads a queue of state bytes that
 * later polls work through, and a finishing byte of an enrolment stores a template. The public
 * methods lock m_mutex and the private ones rely on it being held, so a private method must not
 * call a public one.
 */
#include "sim/hidkey/FingerKey.h"

#include <algorithm>
#include <string>

namespace hidkeysim {

namespace {

const std::string kEnrollText = "u2f enroll fp";
const std::string kVerifyText = "u2f verify fp";
const std::string kDeleteText = "u2f delete fp";

// A finishing byte ends an enrolment in pollEnroll(); in imageCommand() it skips the finger delay
// and brings the block count with it.
bool Finishes(uint8_t state) { return state == 0xD1 || state == 0xE1 || state == 0xF1; }

bool IsText(const Bytes& data, const std::string& text) { return data == Bytes(text.begin(), text.end()); }

}  // namespace

FingerKey::FingerKey(KeyConfig config) : m_config(std::move(config)) {}

std::optional<FingerKey::Apdu> FingerKey::parse(const Bytes& bytes) {
    if (bytes.size() < 4) return std::nullopt;
    Apdu apdu{bytes[0], bytes[1], bytes[2], bytes[3], {}};
    if (bytes.size() == 4 || bytes.size() == 5) return apdu;  // no data (short Le at most)
    // An Lc of 13 takes 18 bytes, or 19 with an Le byte behind the data; other sizes are refused.
    if (bytes[4] != 0) {                                      // short, Lc in one byte
        const size_t lc = bytes[4];
        if (bytes.size() < 5 + lc || bytes.size() > 6 + lc) return std::nullopt;
        apdu.data.assign(bytes.begin() + 5, bytes.begin() + 5 + static_cast<long>(lc));
        return apdu;
    }
    if (bytes.size() == 7) return apdu;  // extended, Le only
    // High byte first: 01 00 gives 256, so the whole command must be 263 bytes. An Le behind the
    // data is not accepted in this form.
    const size_t lc = static_cast<size_t>(bytes[5] << 8 | bytes[6]);
    if (bytes.size() != 7 + lc) return std::nullopt;
    apdu.data.assign(bytes.begin() + 7, bytes.end());
    return apdu;
}

Bytes FingerKey::withSw(Bytes data, uint16_t sw) {
    data.push_back(static_cast<uint8_t>(sw >> 8));
    data.push_back(static_cast<uint8_t>(sw));
    return data;
}

Bytes FingerKey::handle(const Bytes& bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Recorded before any check, so received() also shows malformed commands and those answered by
    // failNext().
    m_received.push_back(bytes);
    // An injected failure is used up by one command, which is neither parsed nor carried out.
    if (m_failNext) {
        const uint16_t sw = *m_failNext;
        m_failNext.reset();
        return withSw({}, sw);
    }
    const std::optional<Apdu> apdu = parse(bytes);
    if (!apdu) return withSw({}, kSwWrongData);
    return answer(*apdu);
}

Bytes FingerKey::answer(const Apdu& apdu) {
    if (apdu.cla == 0xFE) return answerFE(apdu);
    if (apdu.cla == 0x80 && apdu.ins == 0x30) {  // device information: serial at bytes 9..16
        Bytes info(25, 0);
        std::copy(m_config.serial.begin(), m_config.serial.end(), info.begin() + 9);
        return withSw(info, kSwOk);
    }
    if (apdu.cla == 0x80 && apdu.ins == 0x38) {
        // Kept for writtenSerial() alone; 80 30 and 80 39 go on reporting the configured serial.
        m_writtenSerial = apdu.data;
        return withSw({}, kSwOk);
    }
    if (apdu.cla == 0x80 && apdu.ins == 0x3A) return withSw(m_config.stateWord, kSwOk);
    if (apdu.cla == 0x80 && apdu.ins == 0x39) return withSw(m_config.serial, kSwOk);
    if (apdu.cla == 0x00 && apdu.ins == 0xFA) {
        Bytes challenge(8);
        // The counter runs on across calls, so challenges are repeatable in a test yet change from
        // one to the next: the first begins 25 4A 6F. The byte pattern comes round again after 32
        // challenges.
        for (auto& b : challenge) b = static_cast<uint8_t>(++m_counter * 37);
        return withSw(challenge, kSwOk);
    }
    return withSw({}, kSwBadInstruction);
}

Bytes FingerKey::answerFE(const Apdu& apdu) {
    const bool moduleKey = m_config.kind == KeyKind::ModuleKey;
    switch (apdu.ins) {
    case 0x71:  // enrol
        if (!moduleKey && !IsText(apdu.data, kEnrollText)) return withSw({}, kSwWrongData);
        // A full key refuses before m_capture is touched, so a capture already running goes on.
        if (!freeIndex()) return withSw({}, kSwFull);
        m_capture = Capture::Enroll;
        m_states.assign(m_config.enrollStates.begin(), m_config.enrollStates.end());
        return withSw({}, kSwOk);
    case 0x72:  // verify
        if (!moduleKey && !IsText(apdu.data, kVerifyText)) return withSw({}, kSwWrongData);
        m_capture = Capture::Verify;
        m_states.assign(m_config.verifyStates.begin(), m_config.verifyStates.end());
        return withSw({}, kSwOk);
    case 0x75:
        if (apdu.p1 == 0x01) {  // match list
            Bytes ids;
            // The list follows matchIndex() and does not look at the capture. When no stored
            // template has that index, the answer is 90 00 without data.
            for (const auto& t : m_templates) {
                if (m_match && t.index == *m_match) ids.insert(ids.end(), t.id.begin(), t.id.end());
            }
            return withSw(ids, kSwOk);
        }
        return pollEnroll();
    case 0x10:  // abort (Kolbrin)
    case 0x74:  // abort (module key)
        m_capture = Capture::None;
        m_states.clear();
        return withSw({}, kSwOk);
    case 0x76:
        return withSw(list(), kSwOk);
    case 0x73:
        return deleteTemplates(apdu);
    case 0x7F:
    case 0x7D:  // export the newest template
        // The newest is the one stored last, which need not have the highest index, since freed
        // indexes are used again.
        if (m_templates.empty()) return withSw({}, kSwNotFound);
        return withSw(m_templates.back().blob, kSwOk);
    case 0x7E:
    case 0x7C: {  // import
        const std::optional<uint8_t> index = freeIndex();
        if (!index) return withSw({}, kSwFull);
        m_imported.push_back(apdu.data);
        // store() makes up an identifier and a blob from the index; the received blob then
        // replaces the made-up one.
        store(*index).blob = apdu.data;
        return withSw({}, kSwOk);
    }
    case 0x77:
        if (moduleKey) return withSw(Bytes(m_config.version.begin(), m_config.version.end()), kSwOk);
        [[fallthrough]];
    case 0x78:
    case 0x79:
        return imageCommand(apdu);
    default:
        return withSw({}, kSwBadInstruction);
    }
}

Bytes FingerKey::pollEnroll() {
    if (m_capture == Capture::None || m_states.empty()) return withSw({0x03}, kSwOk);
    const uint8_t state = m_states.front();
    // The last state is never popped, so a verification with the default states answers D0, D1, D1
    // and so on. A default enrolment answers E0, E4, E1 and then 03, because finishing it clears
    // the queue.
    if (m_states.size() > 1) m_states.pop_front();
    if (m_capture == Capture::Enroll && Finishes(state)) {
        // Looked up again because an import or addTemplate() may have filled the slots since the
        // enrolment began. The finishing byte is still reported then, but nothing is stored.
        const std::optional<uint8_t> index = freeIndex();
        if (index && m_config.storeOnFinish) store(*index);
        m_capture = Capture::None;
        m_states.clear();
    }
    return withSw({state}, kSwOk);
}

Bytes FingerKey::list() const {
    Bytes out;
    for (const auto& t : m_templates) {
        if (m_config.kind == KeyKind::ModuleKey) {
            out.insert(out.end(), t.id.begin(), t.id.end());
        } else {
            out.push_back(t.index);
        }
    }
    return out;
}

Bytes FingerKey::deleteTemplates(const Apdu& apdu) {
    if (apdu.p1 == 0 && apdu.p2 == 0) {
        if (m_config.kind == KeyKind::Kolbrin && !IsText(apdu.data, kDeleteText)) return withSw({}, kSwWrongData);
        m_templates.clear();
        return withSw({}, kSwOk);
    }
    uint8_t index = 0;
    if (m_config.kind == KeyKind::ModuleKey) {
        // The index travels twice, plain in the data and plus one in P2: index 3 comes as P1 01,
        // P2 04, data 03.
        if (apdu.p1 != 0x01 || apdu.data.size() != 1 || static_cast<uint8_t>(apdu.data[0] + 1) != apdu.p2) {
            return withSw({}, kSwWrongData);
        }
        index = apdu.data[0];
    } else {
        if (!IsText(apdu.data, kDeleteText)) return withSw({}, kSwWrongData);
        // P1 counts from one here, since P1 and P2 both zero mean delete all: P1 04 removes index
        // 3.
        index = static_cast<uint8_t>(apdu.p1 - 1);
    }
    auto it = std::find_if(m_templates.begin(), m_templates.end(), [index](const auto& t) { return t.index == index; });
    if (it == m_templates.end()) return withSw({}, kSwNotFound);
    m_templates.erase(it);
    return withSw({}, kSwOk);
}

Bytes FingerKey::imageCommand(const Apdu& apdu) {
    const auto& blocks = m_config.imageBlocks;
    if (apdu.ins == 0x77) {  // start a capture (Kolbrin)
        m_imageStates.assign(m_config.imageStates.begin(), m_config.imageStates.end());
        m_captureStart = std::chrono::steady_clock::now();
        return withSw({}, kSwOk);
    }
    // Blocks can be read at any time; no finished capture is asked for.
    if (apdu.p1 == 0x01) {  // block i
        if (apdu.p2 >= blocks.size()) return withSw({}, kSwNotFound);
        return withSw(blocks[apdu.p2], kSwOk);
    }
    if (apdu.ins == 0x79) return withSw({static_cast<uint8_t>(blocks.size())}, kSwOk);
    // Only command 77 fills this queue. On a module key 77 answers the version instead, so this
    // poll stays at 03 there.
    if (m_imageStates.empty()) return withSw({0x03}, kSwOk);
    const uint8_t state = m_imageStates.front();
    // Before the finger arrives the state is reported without being popped. With the default
    // states and a delay of 500 ms, polls answer E7 until the time is up, E7 once more, then E1
    // with the block count.
    if (!Finishes(state) &&
        std::chrono::steady_clock::now() - m_captureStart < std::chrono::milliseconds(m_config.fingerAfterMs)) {
        return withSw({state}, kSwOk);
    }
    if (m_imageStates.size() > 1) m_imageStates.pop_front();
    if (Finishes(state)) return withSw({state, static_cast<uint8_t>(blocks.size())}, kSwOk);
    return withSw({state}, kSwOk);
}

// Gives the lowest unused index: with 0, 1 and 3 taken it is 2. The loop ends as long as fewer
// than 256 templates are stored, because one uint8_t value is then still free.
std::optional<uint8_t> FingerKey::freeIndex() const {
    if (m_templates.size() >= m_config.slots) return std::nullopt;
    for (uint8_t i = 0;; ++i) {
        if (std::none_of(m_templates.begin(), m_templates.end(), [i](const auto& t) { return t.index == i; })) {
            return i;
        }
    }
}

// Derives identifier and blob from the index, so a test can predict them: for index 2 the
// identifier is A5, 0F, 10 and so on, ending in 02. It checks neither the slot limit nor
// duplicates; that is left to the caller. The reference holds only until m_templates next changes.
KeyTemplate& FingerKey::store(uint8_t index) {
    KeyTemplate t;
    t.index = index;
    t.id.assign(kIdBytes, 0);
    t.id[0] = 0xA5;
    t.id[31] = index;
    for (size_t i = 1; i < 31; ++i) t.id[i] = static_cast<uint8_t>(index * 7 + i);
    t.blob = Bytes{'T', 'P', 'L', index};
    t.blob.resize(300, static_cast<uint8_t>(0x40 + index));
    m_templates.push_back(std::move(t));
    return m_templates.back();
}

void FingerKey::failNext(uint16_t sw) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failNext = sw;
}

// Goes past the slot limit and the free index search, so the caller picks an index not yet in use.
// Copy the result if more templates are to follow.
const KeyTemplate& FingerKey::addTemplate(uint8_t index) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return store(index);
}

std::vector<KeyTemplate> FingerKey::templates() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_templates;
}

// The setting stays for later match lists too, until it is replaced or set to none.
void FingerKey::matchIndex(std::optional<uint8_t> index) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_match = index;
}

std::vector<Bytes> FingerKey::received() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

Bytes FingerKey::writtenSerial() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_writtenSerial;
}

std::vector<Bytes> FingerKey::importedBlobs() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_imported;
}

}  // namespace hidkeysim
