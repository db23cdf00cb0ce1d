#pragma once
// The bounds of TCP interception, in one place: how many connections may be
// in their set-up at once, how many filter socket threads the hand-over may
// make and how loaded one of them may become. Past a bound a new connection
// is refused, counted (the engine's drop counters) and logged at most once a
// period, so that a flood of connection attempts leaves memory, threads and
// descriptors bounded and the established connections working.
//
// A connection is in its set-up from its hand-over to a filter thread until
// the filter listener accepts its client: the server-facing side exists (it
// connects, or waits for the client's handshake) and holds a socket.

#include <cstdint>

// Connections in their set-up at once (g_TcpConnInfo2SynList and
// g_TcpConnInfo2WaitForAcceptList together); a new allowed SYN beyond it is
// dropped. A set-up normally lasts two round trips; one whose client never
// answers ends when the accept wait ages, one whose server never answers
// when the connect wait ages (30 s each, ConnTables.h).
inline constexpr int32_t kZtMaxTcpSetups = 1000;

// Connections of one client address in their set-up at once, whatever its
// rule asks of the anti-SYN-flood table: each holds a socket of the gateway
// and, once its connect is answered, a connection at the server, so a flood
// of SYNs from one host holds at most this much of both, and the set-ups of
// other hosts (and the connections already open) go on. A browser opens a
// few connections at once; a host behind another gateway, or a download
// manager, a few dozen.
inline constexpr int32_t kZtMaxTcpSetupsPerAddress = 64;

// Filter socket threads the hand-over makes at most. Each serves up to
// kZtMaxFilterThreadLoad; with all of them that loaded a new connection is
// refused. Together they hold some 60,000 connections: a thread takes many
// connections (most are idle, waiting in the poll of its socket set) rather
// than the hand-over making more threads, each with its stack and heap arena.
inline constexpr int32_t kZtMaxFilterThreads = 256;

// The sockets a filter thread's set serves (CQelFdSockets::SetMaxSockets);
// one more is refused, and with it the connection that would have brought it.
inline constexpr int32_t kZtMaxFilterThreadSockets = 1024;

// The load (its own place, its sockets and the records waiting for their
// filter) a filter thread may take once no new thread may be made. A waiting
// record becomes two sockets, and the load counts it once until the next
// count, so twice the load stays within the thread's socket set.
inline constexpr int32_t kZtMaxFilterThreadLoad = 500;

// The translation ports of intercepted connections (the port the filter
// listener sees the client's connection come from): every port but the
// well-known ones. The port only tells apart the connections of one client
// address, but it is drawn from one pool for all of them, so the pool bounds
// the intercepted connections of all clients together.
inline constexpr int32_t kZtTcpPortLow = 1024;
inline constexpr int32_t kZtTcpPortHigh = 65535;
// Once fewer than this many ports of the pool are free of live hand-overs,
// each new connection closes up to two of the oldest hand-overs still in
// their set-up, so that a flood of set-ups cannot take the last ports from
// the connections that complete.
inline constexpr int32_t kZtTcpPortReserve = 4096;

// The connections held open through the gateway at once that the bounds
// above and the records' below are sized for: the filter threads hold them
// with two sockets each, the port pool gives each its translation port with
// the reserve left, and the TCP records hold them twice (with those of as
// many that ended before them).
inline constexpr int32_t kZtOpenConnectionsSized = 50000;
static_assert(kZtMaxFilterThreads * ((kZtMaxFilterThreadLoad - 1) / 2) >= kZtOpenConnectionsSized);
static_assert(2 * kZtMaxFilterThreadLoad <= kZtMaxFilterThreadSockets);
static_assert(kZtTcpPortHigh - kZtTcpPortLow + 1 - kZtTcpPortReserve >= kZtOpenConnectionsSized);

// The shortest time between two log lines of one refusal site.
inline constexpr uint32_t kZtLimitLogPeriodMs = 10000;

// One refusal site's log line: at most one per period; the site counts its
// refusals and says how many there were so far. Used under the global lock.
class CZtLimitLog {
public:
    // Counts a refusal at the tick now; true when a line is due.
    bool Refused(uint32_t now) {
        ++m_nRefused;
        if (m_bLogged && now - m_LastTick < kZtLimitLogPeriodMs)
            return false;
        m_bLogged = true;
        m_LastTick = now;
        return true;
    }
    uint64_t Count() const { return m_nRefused; }

private:
    uint64_t m_nRefused = 0;
    uint32_t m_LastTick = 0;
    bool m_bLogged = false;
};

// ---- The bounds of the connection records (ConnBudget.h)
//
// Records that the tables hold at once, per kind, and records of all kinds
// that one source address holds. Sized from memory: a UDP or ICMP record with
// its two table entries takes about 700 bytes, a TCP record with its kept
// SYN and its four or five entries about 2 KiB, so the totals together stay
// under 320 MiB. The TCP total holds twice the connections the filter
// threads can hold, with a margin: the records of connections that ended
// stay for their removal age beside those of the ones opened after them.
// One address holds at most an eighth of the UDP total, more than a busy
// host behind the gateway opens in the 30 s a UDP record lives.
inline constexpr uint32_t kZtMaxTcpRecords = 131072;
inline constexpr uint32_t kZtMaxUdpRecords = 65536;
inline constexpr uint32_t kZtMaxIcmpRecords = 8192;
inline constexpr uint32_t kZtMaxRecordsPerAddress = 8192;
static_assert(kZtMaxTcpRecords >= 2 * uint32_t(kZtOpenConnectionsSized));

// An ended TCP record gives its client-side keys (and its translation port)
// back this long after its hand-over ended, instead of holding them for the
// whole removal age: long enough for the gateway's socket to send what it
// still holds and to finish its closing exchange with the client.
inline constexpr uint32_t kTcpEndedClientKeysAgeMs = 10000;

// The rules' 15-minute per-address counters are bounded where they live
// (CConfig::kCount15MaxKeys, service/config/Config.h), below the engine.

// Learnt ARP records at once (static ones are not counted); an answer for a
// new address beyond it is not learnt.
inline constexpr uint32_t kZtMaxArpRecords = 16384;
