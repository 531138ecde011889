// Byte strings built as a few head bytes followed by a body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <vector>

namespace simbytes {

// The head bytes, then the body's. Room for both is taken before the body is
// copied in: growing a vector of a byte or two by a range makes GCC 12 at -O2
// see a copy past the old buffer where there is none.
template <typename Body>
std::vector<uint8_t> Joined(std::initializer_list<uint8_t> head, const Body& body)
{
    std::vector<uint8_t> out;
    out.reserve(head.size() + static_cast<size_t>(std::distance(std::begin(body), std::end(body))));
    out.insert(out.end(), head.begin(), head.end());
    out.insert(out.end(), std::begin(body), std::end(body));
    return out;
}

}  // namespace simbytes
