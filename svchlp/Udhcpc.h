#pragma once
// The DHCP client pass of the helper service: busybox udhcpc, run once in
// the foreground for one interface, started with an argument vector and an
// environment of its own (never through a shell), and ended when it
// outlives its time. Its lease script is the helper's own program
// ZTSvcHlpLease, which checks what the server sent and sets or drops the
// address over rtnetlink.
//
// Renew: udhcpc asks for the lease (the current leased address first) and
// quits once bound; the script sets the new address and removes the
// interface's other leased ones. Release: udhcpc takes the lease (asking
// for the current one), and the script sends the server its DHCPRELEASE
// from it and drops the interface's leased addresses.

#include <cstdint>
#include <string>

#include "svchlp/HelperWork.h"

inline constexpr int32_t kZtDhcpNoProgram = 2;    // ERROR_FILE_NOT_FOUND: no udhcpc
inline constexpr int32_t kZtDhcpNoAnswer = 121;   // ERROR_SEM_TIMEOUT: no lease from a server
inline constexpr int32_t kZtDhcpTimedOut = 1460;  // ERROR_TIMEOUT: the pass outlived its time
inline constexpr int32_t kZtDhcpNoAdapter = 1168; // ERROR_NOT_FOUND: not an adapter

class CZtUdhcpcClient : public IZtDhcpClient {
public:
    // leaseProgram: the lease script (default: ZTSvcHlpLease beside this
    // program); busybox: the program to run (default: the first busybox of
    // the system's fixed folders).
    explicit CZtUdhcpcClient(std::string leaseProgram = std::string(), std::string busybox = std::string());

    bool Release(const std::string& adapter, int32_t& error) override;
    bool Renew(const std::string& adapter, int32_t& error) override;

    // Seconds a pass may take before it is ended (tests shorten it).
    void SetPassSeconds(int32_t seconds) { m_PassSeconds = seconds; }

private:
    bool Pass(bool renew, const std::string& adapter, int32_t& error);

    std::string m_LeaseProgram;
    std::string m_Busybox;
    int32_t m_PassSeconds = 30;
};
