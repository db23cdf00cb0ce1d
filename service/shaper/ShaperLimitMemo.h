#pragma once
// CZtShaperLimitMemo: keeps shaper-wide connection limits cheap within one
// pass of the shaper thread. A condition that sets the limit of every
// connection of its shaper runs once for every connection that finds it
// true, so a shaper of n connections would see n * n link updates each
// second. Within one second's pass nothing but the condition passes changes
// limits or moves connections (the shaper thread holds the global lock), so
// after a shaper-wide limit has been applied once, applying the same limit
// to the same shaper again only has to repair the links changed since: those
// that set their own limit (recorded here) lie in its domain. Anything else
// (another limit on an overlapping domain, a move, a changed connection
// count, a new second) drops the remembered application.

#include <cstdint>

class CQelShaperTrees;
class CQelTcpShaper;
class CQelTcpLLShaper;

class CZtShaperLimitMemo {
public:
    // Starts a connection's pass: remembered applications of an earlier
    // second, or of other trees, are dropped; without trees nothing is kept.
    void BeginPass(const CQelShaperTrees* trees);
    // CQelTcpShaper::SetConnectionSpeedLimit with the same effect.
    void SetConnectionSpeedLimit(CQelTcpShaper* shaper, int32_t limit, bool recursive);
    // A link's own limit was set.
    void Touched(CQelTcpLLShaper* link);
    // Connections moved between shapers.
    void Clear();

    bool m_Enabled = true;
    // Full applications and repairs, for tests and the benchmark.
    int64_t m_nFull = 0, m_nRepaired = 0;

private:
    static constexpr int kEntries = 8;
    static constexpr int kDirty = 32;
    struct SEntry {
        CQelTcpShaper* m_Shaper = nullptr; // null: unused
        int32_t m_Limit = 0;
        bool m_Recursive = false;
        int32_t m_Direct = 0, m_Subtree = 0;
        int32_t m_DirtyCount = 0;
        CQelTcpLLShaper* m_Dirty[kDirty];
    };
    static bool InDomain(const SEntry& e, const CQelTcpShaper* shaper);
    static bool Overlaps(const SEntry& e, CQelTcpShaper* shaper, bool recursive);

    SEntry m_Entries[kEntries];
    int m_NextEntry = 0;
    bool m_Active = false;
    const CQelShaperTrees* m_pTrees = nullptr;
    int32_t m_Second = -1, m_Tick = -1;
};
