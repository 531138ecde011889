/*
 * Cuts a wrapped frame into cascade chunks, replacing the frame's own head with a prefix and a
 * big-endian length in front of each piece of the body.
 */
#include "APIs/BaseAPIEx/CascadeConfig.h"

#include <algorithm>

#include "COSCommon.h"

namespace {
constexpr uint64_t kChunkBodyBytes = 53;
constexpr uint64_t kChunkLengthBytes = 2;
}  // namespace

CascadeConfig::CascadeConfig()
    : m_morePrefix{'T', 'R', 'V', 'X', 0xC1},
      m_moreLenSize(kChunkLengthBytes),
      m_lastPrefix{'T', 'R', 'V', 'X', 0xC0},
      m_lastLenSize(kChunkLengthBytes),
      m_chunkSize(kChunkBodyBytes) {}

uint32_t CascadeConfig::init_cascade_data(const uint8_t* frame, uint64_t len,
                                          std::vector<std::vector<uint8_t>>* chunks) const {
    if (frame == nullptr || chunks == nullptr || len < headBytes()) return ARGUMENTBAD;
    try {
        chunks->clear();
        const uint8_t* body = frame + headBytes();
        uint64_t left = len - headBytes();
        // The body runs at least once, so a frame that is all head still yields a final chunk. A
        // 120-byte body gives pieces of 53, 53 and 14.
        do {
            const uint64_t piece = std::min(left, m_chunkSize);
            // An exact multiple ends on a full chunk: 106 bytes give 53 and 53, with no empty
            // chunk after them.
            const bool last = piece == left;
            const std::vector<uint8_t>& prefix = last ? m_lastPrefix : m_morePrefix;
            std::vector<uint8_t> chunk(prefix);
            chunk.push_back(static_cast<uint8_t>(piece >> 8));
            chunk.push_back(static_cast<uint8_t>(piece));
            chunk.insert(chunk.end(), body, body + piece);
            chunks->push_back(std::move(chunk));
            body += piece;
            left -= piece;
        } while (left > 0);
    } catch (...) {
        // The caller gets no partial list.
        chunks->clear();
        return HOST_MEMORY;
    }
    return OK;
}
