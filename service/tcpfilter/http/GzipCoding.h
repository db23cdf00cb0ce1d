#pragma once
// gzip coding of memory buffers (RFC 1952 over DEFLATE, through zlib), for
// the bodies of the HTML pages that the HTTP filter rewrites. Decoding stops
// at a cap on the decoded size, so a small body that would inflate without
// bound (a decompression bomb) costs at most the cap in memory.

#include <cstdint>
#include <string>

enum : int32_t {
    eGzipOk = 0,
    eGzipBad = 1,     // not gzip, damaged, or truncated
    eGzipTooLong = 2, // decodes to more than the cap
};

// Decodes a whole gzip text (members after the first are decoded too) into out.
int32_t ZtGzipDecode(const std::string& in, std::string& out, size_t cap);
// Encodes text as one gzip member.
int32_t ZtGzipEncode(const std::string& in, std::string& out);
