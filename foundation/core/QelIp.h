#pragma once
// IPv4 addresses: dotted text to a 32-bit number and back, an address from
// four octets, a network mask from a prefix length. An address is a number
// whose most significant byte is the first octet of its text: "192.168.0.1"
// is 0xC0A80001. Leading zeros are decimal ("010" is 10).

#include <cstdint>

#include "foundation/core/QelString.h"

// 0 when the whole text is a dotted address (the address is set), else -1
// (the address untouched).
int QelParseIp(const char* text, uint32_t& address);
int QelParseIp(const CQelString& text, uint32_t& address);
// An address at the start of the text, ended by the end of the text or by any
// character of the terminator set: the index of that character, or -1.
int QelParseIpAt(const char* text, uint32_t& address, const char* terminators);
int QelParseIpAt(const CQelString& text, uint32_t& address, const char* terminators);

// Room for the longest text, "255.255.255.255" and its zero.
constexpr int kQelIpTextSize = 16;
// Writes "%d.%d.%d.%d" (or "%03d..." with zero-pad) into the buffer of at
// least kQelIpTextSize bytes and answers it; nothing for a null buffer.
char* QelIpToString(char* buffer, uint32_t address, bool zeroPad = false);
// The same text in a buffer of the calling thread, valid until that thread's
// next call.
const char* QelIpToStaticString(uint32_t address, bool zeroPad = false);

// a.b.c.d, each octet taken modulo 256.
uint32_t QelMakeIp(int a, int b, int c, int d);
// The mask of that many leading one bits; 0 for 0 (and below), all ones from 32 on.
uint32_t QelPrefixToMask(int prefix);
