#pragma once
// ZtFrameLines: the line framing of the FTP and IRC filters' processors.
// Lines are taken from the front of the input one at a time, each ending
// with its line feed, while the output keeps more room than the filter's
// reserve; each goes to the filter's line handler, NUL-terminated in a
// buffer of its own. A line longer than 1024 bytes before its line feed
// reaches the handler cut to its first 1024 bytes and the line feed; a
// waiting line without its line feed is cut to 1024 bytes (or thrown away
// whole when the side cannot wait for more). Consumed and thrown bytes leave
// the front of the input; the rest moves down.

#include <cstdint>
#include <cstring>

inline constexpr int32_t kZtMaxLine = 1024;

struct CZtLineFrame {
    int32_t m_nConsumed = 0; // bytes removed from the front of the input
    int32_t m_nCut = 0;      // bytes thrown away behind a waiting line
    int32_t m_nLines = 0;
};

// in: the input (one writable byte behind *len); room(): the output's free
// bytes; handle(line, length): one line, length counting its line feed.
// dropWaiting: a waiting line without its line feed is thrown away whole.
template <class Room, class Handle>
CZtLineFrame ZtFrameLines(char* in, int32_t* len, int32_t reserve, bool dropWaiting, Room room,
                          Handle handle) {
    CZtLineFrame f;
    if (room() <= reserve)
        return f;
    in[*len] = 0;
    int32_t pos = 0;
    char line[kZtMaxLine + 2];
    while (room() > reserve) {
        const int32_t left = *len - pos;
        const char* lf = static_cast<const char*>(std::memchr(in + pos, '\n', size_t(left)));
        if (!lf) {
            if (dropWaiting) {
                f.m_nCut += left;
                *len = pos;
            } else if (left > kZtMaxLine) {
                f.m_nCut += left - kZtMaxLine;
                *len = pos + kZtMaxLine;
                in[*len] = 0;
            }
            break;
        }
        const int32_t length = int32_t(lf - (in + pos)) + 1;
        const int32_t body = length - 1 > kZtMaxLine ? kZtMaxLine : length - 1;
        std::memcpy(line, in + pos, size_t(body));
        line[body] = '\n';
        line[body + 1] = 0;
        pos += length;
        f.m_nLines++;
        handle(static_cast<const char*>(line), body + 1);
    }
    if (pos > 0) {
        std::memmove(in, in + pos, size_t(*len - pos));
        *len -= pos;
        in[*len] = 0;
    }
    f.m_nConsumed = pos;
    return f;
}
