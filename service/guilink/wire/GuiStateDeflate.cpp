#include "service/guilink/wire/GuiStateDeflate.h"

#include <algorithm>
#include <cstdint>
#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr size_t kLengthSize = 4;

} // namespace

namespace {

constexpr uint32_t kAdlerBase = 65521;
// The most bytes whose sums cannot pass 32 bits before they are reduced
// (zlib's bound), rounded down to whole 32-byte blocks.
constexpr size_t kAdlerRun = 5552 / 32 * 32;

} // namespace

// Adler-32 as zlib defines it, 32 bytes at a time in SSE2 (which every
// x86-64 processor has): per block, the bytes' sum comes from PSADBW and
// their sum weighted 32..1 from PMADDWD; what each block adds to the second
// sum through the first is kept apart and multiplied by 32 once per run.
uint32_t GuiAdler32(uint32_t adler, const void* data, size_t length) {
    const auto* p = static_cast<const uint8_t*>(data);
    uint64_t a = adler & 0xFFFF, b = adler >> 16;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i w0 = _mm_setr_epi16(32, 31, 30, 29, 28, 27, 26, 25);
    const __m128i w1 = _mm_setr_epi16(24, 23, 22, 21, 20, 19, 18, 17);
    const __m128i w2 = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
    const __m128i w3 = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
    while (length >= 32) {
        const size_t run = std::min(length, kAdlerRun) / 32 * 32;
        __m128i s1 = zero, s2 = zero, before = zero; // before: the blocks' s1 ahead of each
        for (size_t at = 0; at < run; at += 32) {
            const __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
            const __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at + 16));
            before = _mm_add_epi32(before, s1);
            s1 = _mm_add_epi32(s1, _mm_add_epi32(_mm_sad_epu8(x0, zero), _mm_sad_epu8(x1, zero)));
            const __m128i m0 = _mm_madd_epi16(_mm_unpacklo_epi8(x0, zero), w0);
            const __m128i m1 = _mm_madd_epi16(_mm_unpackhi_epi8(x0, zero), w1);
            const __m128i m2 = _mm_madd_epi16(_mm_unpacklo_epi8(x1, zero), w2);
            const __m128i m3 = _mm_madd_epi16(_mm_unpackhi_epi8(x1, zero), w3);
            s2 = _mm_add_epi32(s2, _mm_add_epi32(_mm_add_epi32(m0, m1), _mm_add_epi32(m2, m3)));
        }
        alignas(16) uint32_t v1[4], v2[4], vb[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(v1), s1);
        _mm_store_si128(reinterpret_cast<__m128i*>(v2), s2);
        _mm_store_si128(reinterpret_cast<__m128i*>(vb), before);
        const uint64_t blocks = run / 32;
        b += 32 * a * blocks + 32 * (uint64_t(vb[0]) + vb[1] + vb[2] + vb[3]) +
             (uint64_t(v2[0]) + v2[1] + v2[2] + v2[3]);
        a += uint64_t(v1[0]) + v1[1] + v1[2] + v1[3];
        a %= kAdlerBase;
        b %= kAdlerBase;
        p += run;
        length -= run;
    }
#endif
    for (size_t i = 0; i < length; i++) {
        a += p[i];
        b += a;
        if ((i & 4095) == 4095) {
            a %= kAdlerBase;
            b %= kAdlerBase;
        }
    }
    a %= kAdlerBase;
    b %= kAdlerBase;
    return uint32_t(b << 16 | a);
}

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
    // The zlib stream is written as zlib writes it at level 1: its header
    // (32K window, fastest), the raw deflate data and the Adler-32 of the
    // document, big-endian. zlib's own Adler-32 took an eighth of the
    // compression's time, so the checksum is made here, after the data.
    body[4] = char(0x78);
    body[5] = char(0x01);
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return std::string();
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(document.data()));
    size_t made = kLengthSize + 2;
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
    const uint32_t check = GuiAdler32(1, document.data(), length);
    body.resize(made + 4);
    for (int i = 0; i < 4; i++)
        body[made + size_t(i)] = char(uint8_t(check >> (24 - 8 * i)));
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
