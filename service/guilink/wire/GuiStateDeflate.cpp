#include "service/guilink/wire/GuiStateDeflate.h"

#include <algorithm>
#include <cstdint>
#include <zlib.h>

namespace {

constexpr size_t kLengthSize = 4;

} // namespace

std::string GuiDeflateState(const std::string& document) {
    const size_t length = document.size();
    if (length > 0xFFFFFFFFu)
        return std::string();
    // Written in steps into room that grows as needed, from about what rows
    // of text come to: a buffer of the document's own size would be taken
    // (and kept by the string) for every second's document.
    std::string body(kLengthSize + length / 8 + 256, '\0');
    body[0] = char(uint8_t(length >> 24));
    body[1] = char(uint8_t(length >> 16));
    body[2] = char(uint8_t(length >> 8));
    body[3] = char(uint8_t(length));
    z_stream z{};
    if (deflateInit(&z, Z_BEST_SPEED) != Z_OK)
        return std::string();
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(document.data()));
    size_t made = kLengthSize;
    int result = Z_OK;
    while (result == Z_OK) {
        if (made == body.size())
            body.resize(body.size() * 2);
        // both counts fit uInt: the input is fed in parts of at most 1 GiB
        const size_t inLeft = length - size_t(z.next_in - reinterpret_cast<const Bytef*>(document.data()));
        z.avail_in = uInt(std::min<size_t>(inLeft, size_t(1) << 30));
        z.next_out = reinterpret_cast<Bytef*>(body.data() + made);
        z.avail_out = uInt(std::min<size_t>(body.size() - made, size_t(1) << 30));
        const uInt room = z.avail_out;
        result = deflate(&z, z.avail_in == inLeft ? Z_FINISH : Z_NO_FLUSH);
        made += room - z.avail_out;
        if (result == Z_BUF_ERROR && z.avail_out > 0)
            break; // no progress possible: a fault of the stream
        if (result == Z_BUF_ERROR)
            result = Z_OK;
    }
    deflateEnd(&z);
    if (result != Z_STREAM_END)
        return std::string();
    body.resize(made);
    body.shrink_to_fit();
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
