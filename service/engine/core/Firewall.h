#pragma once
// CFirewall: the one object that ties the service's long-lived parts
// together: it makes the journals, the configuration store, the default
// HTTP cache, the web server and the dial-up keeper, owns the four port
// pools of the address translation, and starts and stops the filter servers
// (through the places of FirewallParts.h).

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/crypto/CryptRandom.h"
#include "service/records/conn/ConnTables.h"
#include "service/engine/core/FirewallParts.h"

// A range of ports or identifiers handed out at random: every Alloc picks
// one value uniformly among those not in use, so a value handed out tells
// nothing of the next one (the translated source port is part of what keeps
// an answer from being forged off the path). The values in use are bits of a
// map with a count of free values per block of it, so a pick reads a few
// counts and words however full the range is.
class CPortPool {
public:
    // random: where the picks come from; null takes the engine's own keyed
    // source (ZePortRandom). Tests give a source of a fixed seed.
    CPortPool(int32_t low, int32_t high, CCryptRandom* random = nullptr);
    // A free value, or -1 when the whole range is in use.
    int32_t Alloc();
    // Gives a value back; false when it was not in use.
    bool Free(int32_t value);
    int32_t InUse() const { return m_nUsed; }
    int32_t Low() const { return m_Low; }
    int32_t High() const { return m_High; }
    int32_t Size() const { return m_High - m_Low + 1; }

private:
    static constexpr uint32_t kBlockWords = 16; // map words counted together
    bool IsUsed(int32_t value) const;
    // Uniform in [0, n), n > 0, without the bias of a plain remainder.
    uint32_t Below(uint32_t n);
    uint32_t Draw();

    int32_t m_Low, m_High;
    int32_t m_nUsed = 0;
    CCryptRandom* m_pRandom;
    std::vector<uint64_t> m_Used;      // bit (value - low); the bits past high stay set
    std::vector<uint32_t> m_BlockFree; // free values per kBlockWords words of the map
    uint32_t m_Drawn[16];              // random words drawn ahead, m_nDrawn of them left
    uint32_t m_nDrawn = 0;
    uint64_t m_Fallback = 0; // a clock-seeded sequence while no random bytes can be had
};

// The engine's random source for translated ports and identifiers: a
// keystream keyed once from the system's generator (at the firewall's start).
CCryptRandom& ZePortRandom();

class CFirewall {
public:
    CFirewall();
    virtual ~CFirewall();
    CFirewall(const CFirewall&) = delete;
    CFirewall& operator=(const CFirewall&) = delete;

    // The filter servers and the relay accept server; false when they run
    // already, or a registered filter server failed.
    bool StartServers();
    // False when they were not running.
    bool StopServers();
    bool ServersRunning() const { return m_ServersRunning; }
    IZeFirewallPart* Part(EZeFirewallPart kind) const { return m_Parts[kind].get(); }

    CPortPool m_TcpPortPool; // the translation ports of intercepted connections (TcpLimits.h)
    CPortPool m_UdpPortPool;
    CPortPool m_IcmpIdPool;
    CPortPool m_DataPortPool;

private:
    bool MakePart(EZeFirewallPart kind);
    void DropPart(EZeFirewallPart kind);

    std::unique_ptr<IZeFirewallPart> m_Parts[eZeFirewallPartCount];
    bool m_ServersRunning = false;
};

extern CFirewall* g_pFirewall;

// A translation port for a new TCP connection (global lock held): a free one
// of the firewall's TCP pool; once the pool has none, the one that the TCP
// record ended first still holds (ZeTakeEndedTcpPort); -1 when neither.
int32_t ZeAllocTcpPort();
extern int32_t g_nStartupErrors;

// What the end of a connection record gives back to the firewall's pools
// and the engine's tables (called with the global lock held). The firewall
// installs it when no TCP path did; the TCP path's own hooks derive from it
// and close the hand-over's sockets.
class CZeFirewallRecordHooks : public IZeConnRecordHooks {
public:
    void FreeTcpPort(int32_t port) override;
    void FreeUdpPort(int32_t port) override;
    void FreeIcmpId(int32_t id) override;
    void AntiSynRelease(uint32_t ip) override;
    void WithdrawFastPath(CTcpConnInfo2& r) override;
    bool FireCloseTimer(CZTTcpFilterBase*) override { return true; }
};
