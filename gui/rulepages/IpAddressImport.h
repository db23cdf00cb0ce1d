#pragma once
// One line of an IP address list's import file, read into the entry it
// stands for: an address, a subnet (an address with "/n" or with a mask), a
// range ("A - B", either way round spaced), or a DNS name; lines that fit no
// form are skipped. Spaces at both ends of the line do not count.

#include <cstdint>

#include "foundation/core/QelString.h"

struct CIpImportEntry {
    enum Kind : int32_t { eSkip = 0, eIp, eMask, eRange, eName };
    Kind kind = eSkip;
    uint32_t first = 0;  // Ip value, Mask value, Range from
    uint32_t second = 0; // Mask mask, Range to
    CQelString name;     // the whole line for a Name
};

CIpImportEntry ZtParseIpImportLine(const CQelString& line);
