#pragma once
// CLocalTcpInfo: the computer's own TCP table as the state document's
// connections section uses it: read outside the global lock, once the rows
// are copied and only when one of them has an end on this computer (the
// sockets from sock_diag, their processes from /proc, the processes kept
// from one document to the next), keyed by the two endpoints with the
// smaller one first, and the owning programs of the rows, kept in a cache
// that is emptied every 20000 ms. Where the table comes from is an
// interface, so that tests give their own.

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/TcpOwners.h"
#include "service/config/TcpHashKey.h"

class IZtLocalTcpTable {
public:
    virtual ~IZtLocalTcpTable() = default;
    // 0, or the error number of a table that could not be read.
    virtual int32_t Read(std::vector<PlatformTcpRow>& out) = 0;
    // 0 with the program's name and path, kPlatformTcpAccessDenied, or another error.
    virtual int32_t OwnerModule(int32_t pid, std::string& name, std::string& path) = 0;
};
void ZtSetLocalTcpTable(IZtLocalTcpTable* table); // null: the system's own

// The text of a TCP state number ("ESTABLISHED"; "unknown state").
const char* ZtTcpStateText(uint32_t state);

class CLocalTcpInfo {
public:
    struct Module {
        int32_t m_Error = 0; // 0, kPlatformTcpAccessDenied, or another (nothing to write)
        std::string m_Name, m_Path;
    };
    // Reads the table; logs a failure and keeps no rows then.
    void Read();
    // The row of the socket of that key (either endpoint order), or null.
    const PlatformTcpRow* Find(const CTcpHashKey& key) const;
    // The owning program of the row, from the cache or asked now.
    Module ModuleOf(const PlatformTcpRow& row);

private:
    struct KeyHash {
        size_t operator()(const CTcpHashKey& k) const {
            return std::hash<uint64_t>()((uint64_t(k.ip_a) << 32 | k.ip_b) ^
                                         (uint64_t(k.port_a) << 16 | k.port_b) * 0x9E3779B97F4A7C15ull);
        }
    };
    struct KeyEq {
        bool operator()(const CTcpHashKey& a, const CTcpHashKey& b) const {
            return a.ip_a == b.ip_a && a.ip_b == b.ip_b && a.port_a == b.port_a && a.port_b == b.port_b;
        }
    };
    std::vector<PlatformTcpRow> m_Rows;
    std::unordered_map<CTcpHashKey, size_t, KeyHash, KeyEq> m_ByKey;
};

// The key with its smaller endpoint first (by address, then by port).
CTcpHashKey ZtOrderedTcpKey(const CTcpHashKey& key);
// Empties the owning-program cache (tests).
void ZtForgetOwnerModules();
