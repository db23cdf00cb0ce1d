#pragma once
// CZtTrafficRecord: the traffic recording of one object of an HTTP filter
// pair, for rules with RecordTraffic="true": the bytes it receives and the
// bytes it sends, each in its own file below the program folder,
// "RecordTraffic\http\yyyy\mm\dd\nnnn\NNNN_<side><r|s>.txt", where NNNN is
// the connection's recording number (1 for the first since start), nnnn
// that number divided by 100, and side 2 for the server-facing object and 1
// for the client-facing one. A file that cannot be made leaves that
// direction unrecorded; the connection is not affected.

#include <cstdint>

#include "foundation/core/QelFile.h"

class CZtTrafficRecord {
public:
    // The next recording number; the caller holds the global lock.
    static int32_t NextNumber();
    // Opens both files of a side (1 client-facing, 2 server-facing).
    void Open(int32_t number, int32_t side);
    void Received(const char* data, int32_t length);
    void Sent(const char* data, int32_t length);
    bool IsOn() const { return m_RecordNumber > 0; }

    int32_t m_RecordNumber = -1;
    CQelFile m_RecvRecord;
    CQelFile m_SendRecord;
};
