#pragma once
// The two shaper trees of the process (sending and receiving) and the tick
// that runs five times a second on a fixed 200 ms grid: it shares each top
// node's capacity among its subtree by weight and by what the connections
// really used, refills the banks, rolls the rate histories, calls the
// connections' attach hooks once a second and then signals every shaped
// connection in a random order. The shaper thread runs the tick; every call
// here is made under the global lock.

#include <cstdint>
#include <random>
#include <vector>

#include "foundation/net/QelTcpShaper.h"

class CQelShaperTrees {
public:
    // The program's own object riding on the shaper thread; owned.
    class UserObject {
    public:
        virtual ~UserObject() = default;
    };

    // Builds the roots "send" and "recv" (unlimited, weight 1.0), each with a
    // default child "102400" (weight 10.0, 10 bytes per second).
    CQelShaperTrees();
    // Purges the trees (roots that still hold connections are left) and
    // deletes the user object.
    virtual ~CQelShaperTrees();
    CQelShaperTrees(const CQelShaperTrees&) = delete;
    CQelShaperTrees& operator=(const CQelShaperTrees&) = delete;

    // One 200 ms tick.
    void Tick();
    // Shares one top node's capacity for the next tick.
    static void Distribute(CQelTcpShaper* top);
    // Milliseconds to wait for the grid point t + 200 at tick count now; 0 when late.
    static uint32_t GridWait(uint32_t t, uint32_t now);

    // A node by path: segments separated by 0x01, a segment starting with 0x02
    // standing for the node of the given user; null when a node is missing.
    CQelTcpShaper* FindShaper(const CQelString& path, int32_t pos, int32_t userId, CQelTcpShaper* base,
                              bool create);
    void GetShaperPair(const CQelString& path, int32_t userId, CQelTcpShaper** send, CQelTcpShaper** recv);
    // Deletes every node whose subtree holds no connection, roots included.
    void PurgeShapers();
    // Adds a root (re-created by the program after a purge).
    void AddRoot(CQelTcpShaper* root);

    void SetUserObject(UserObject* object);
    UserObject* GetUserObject() const { return m_pUserObject; }
    // The shuffle's random source, for tests that want a fixed order.
    void SeedShuffle(uint32_t seed) { m_Random.seed(seed); }

    CQelDList<CQelTcpShaper> m_Roots;
    CQelTcpShaper* m_pSendRoot = nullptr;
    CQelTcpShaper* m_pRecvRoot = nullptr;
    int32_t m_nTick = 0;
    int32_t m_nSecond = 0;
    CQelTcpShaper* m_pDefaultSend = nullptr;
    CQelTcpShaper* m_pDefaultRecv = nullptr;

private:
    static void Step(CQelTcpShaper* node, int32_t second);
    static void Collect(CQelTcpShaper* node, std::vector<CQelTcpLLShaper*>& out);
    static bool Purge(CQelTcpShaper* node); // true when the node was deleted
    void Shuffle(std::vector<CQelTcpLLShaper*>& items);

    UserObject* m_pUserObject = nullptr;
    std::vector<CQelTcpLLShaper*> m_Collected;
    std::mt19937 m_Random{std::random_device{}()};
};
