#include "service/guilink/wire/GuiStateDeflate.h"

#include <cstdint>
#include <zlib.h>

namespace {

constexpr size_t kLengthSize = 4;

} // namespace

std::string GuiDeflateState(const std::string& document) {
    const uLong length = uLong(document.size());
    std::string body(kLengthSize + compressBound(length), '\0');
    body[0] = char(uint8_t(length >> 24));
    body[1] = char(uint8_t(length >> 16));
    body[2] = char(uint8_t(length >> 8));
    body[3] = char(uint8_t(length));
    uLongf made = uLongf(body.size() - kLengthSize);
    if (compress2(reinterpret_cast<Bytef*>(body.data() + kLengthSize), &made,
                  reinterpret_cast<const Bytef*>(document.data()), length, Z_BEST_SPEED) != Z_OK)
        return std::string();
    body.resize(kLengthSize + made);
    return body;
}

bool GuiInflateState(const std::string& body, size_t most, std::string* document) {
    document->clear();
    if (body.size() <= kLengthSize)
        return false;
    const auto* p = reinterpret_cast<const uint8_t*>(body.data());
    const size_t length = size_t(p[0]) << 24 | size_t(p[1]) << 16 | size_t(p[2]) << 8 | size_t(p[3]);
    if (length > most)
        return false;
    document->resize(length);
    // uncompress stops at the stream's end or at the given room: a stream
    // that would give more than its length says ends with Z_BUF_ERROR.
    uLongf made = uLongf(length);
    uLong taken = uLong(body.size() - kLengthSize);
    const int result =
        uncompress2(reinterpret_cast<Bytef*>(document->data()), &made, p + kLengthSize, &taken);
    if (result != Z_OK || made != length) {
        document->clear();
        return false;
    }
    return true;
}
