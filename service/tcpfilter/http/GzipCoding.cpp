#include "service/tcpfilter/http/GzipCoding.h"

#include <algorithm>

#include <zlib.h>

int32_t ZtGzipDecode(const std::string& in, std::string& out, size_t cap) {
    out.clear();
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK)
        return eGzipBad;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = uInt(in.size());
    size_t room = std::min<size_t>(1024, cap + 1);
    int32_t result = eGzipBad;
    for (;;) {
        if (out.size() == room) {
            if (room > cap) {
                result = eGzipTooLong;
                break;
            }
            room = std::min(room * 2, cap + 1);
        }
        size_t had = out.size();
        out.resize(room);
        z.next_out = reinterpret_cast<Bytef*>(out.data() + had);
        z.avail_out = uInt(room - had);
        int rc = inflate(&z, Z_NO_FLUSH);
        out.resize(room - z.avail_out);
        if (out.size() > cap) {
            result = eGzipTooLong;
            break;
        }
        if (rc == Z_STREAM_END) {
            if (z.avail_in == 0) {
                result = eGzipOk;
                break;
            }
            // another member follows
            if (inflateReset(&z) != Z_OK)
                break;
            continue;
        }
        if (rc == Z_BUF_ERROR && z.avail_out != 0)
            break; // the input ended inside the stream
        if (rc != Z_OK && rc != Z_BUF_ERROR)
            break;
    }
    inflateEnd(&z);
    if (result != eGzipOk)
        out.clear();
    return result;
}

int32_t ZtGzipEncode(const std::string& in, std::string& out) {
    out.clear();
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return eGzipBad;
    out.resize(deflateBound(&z, uLong(in.size())) + 32);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = uInt(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    int rc = deflate(&z, Z_FINISH);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) {
        out.clear();
        return eGzipBad;
    }
    return eGzipOk;
}
