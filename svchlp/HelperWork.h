#pragma once
// The helper service's work (HelperServiceWork): for every adapter of the
// table whose connection name matches the request (without regard to case,
// or every adapter for "*"), release or renew its DHCP address, with four
// attempts each and no pause between them, writing an event record for
// each step. "/renew2" releases after a renewal that failed four times and,
// when the release succeeded, renews once more.
//
// On Linux the connection name of an adapter is its interface name. The
// DHCP client and the adapter table are interfaces, so tests drive the work
// without a network.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/AddressControl.h"
#include "svchlp/HelperRequest.h"

// One DHCP client pass on an interface; false with a Windows error number.
class IZtDhcpClient {
public:
    virtual ~IZtDhcpClient() = default;
    virtual bool Release(const std::string& adapter, int32_t& error) = 0;
    virtual bool Renew(const std::string& adapter, int32_t& error) = 0;
};

// Where the work's event records go: error or information, and the text.
using ZtHelperLog = std::function<void(bool error, const std::string& text)>;
using ZtAdapterTableSource = std::function<std::vector<PlatformAdapterEntry>()>;

inline constexpr int32_t kZtHelperAttempts = 4;

class CZtHelperWork {
public:
    CZtHelperWork(IZtDhcpClient& client, ZtHelperLog log, ZtAdapterTableSource table)
        : m_Client(client), m_Log(std::move(log)), m_Table(std::move(table)) {}

    // The whole work for one request; the program's name goes into the
    // first record. Answers the number of adapters that matched; *failures
    // counts those whose command failed in the end.
    int32_t Run(const std::string& program, const ZtHelperRequest& request, int32_t* failures = nullptr);

    bool ReleaseAdapterAddress(const std::string& connection, int32_t& error, int32_t& failures);
    bool RenewAdapterAddress(const std::string& connection, int32_t& error, int32_t& failures);

    // The adapter of the table that the name matches as the work would
    // (case aside); empty when none does. "*" matches when any adapter exists.
    std::string KnownAdapter(const std::string& connectionName) const;

private:
    bool Attempts(bool renew, const std::string& connection, int32_t& error, int32_t& failures);

    IZtDhcpClient& m_Client;
    ZtHelperLog m_Log;
    ZtAdapterTableSource m_Table;
};
