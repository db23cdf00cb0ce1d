#pragma once
// Stands for the system's code-page conversions (multi-byte text to UTF-16
// and back) for the code pages the library does not convert by its own
// tables. Backed by glibc's iconv. Code pages are given by their Windows
// numbers: 0 and 3 mean the ANSI code page (1251), 1 the OEM code page (866);
// the other numbers map to iconv's names (the common ones by a table, the
// rest as "CP<number>").
//
// Like the system's conversions without flags, these never fail on bad
// input: a byte sequence that cannot be decoded becomes U+FFFD, a unit that
// the code page cannot hold becomes "?". They fail only for a code page
// iconv does not know. They keep no state, so any thread may call them.

#include <cstddef>
#include <cstdint>
#include <string>

constexpr int32_t g_PlatformAnsiCodePage = 1251;
constexpr int32_t g_PlatformOemCodePage = 866;

// 0 and 3 give the ANSI code page, 1 the OEM code page; others are returned as
// they are.
int32_t PlatformResolveCodePage(int32_t codePage);

// Appends the UTF-16 units of n bytes of text in the code page to out.
// Returns false (out unchanged) when the code page is unknown.
bool PlatformMultiByteToWide(int32_t codePage, const char* bytes, size_t n, std::u16string& out);

// Appends the bytes of n UTF-16 units in the code page to out. Returns false
// (out unchanged) when the code page is unknown.
bool PlatformWideToMultiByte(int32_t codePage, const char16_t* units, size_t n, std::string& out);
