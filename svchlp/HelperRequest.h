#pragma once
// The helper service's command: what the firewall service asks of it (the
// command and the connection name), as parsed from the start arguments.
// Only a known command and a plain adapter name (or "*" for every adapter)
// pass: the name ends up in a DHCP client's argument vector, so anything
// that is not a possible interface name of this system is refused here.

#include <string>
#include <vector>

enum EZtHelperCommand { eZtHelperRelease, eZtHelperRenew, eZtHelperRenew2 };

struct ZtHelperRequest {
    EZtHelperCommand m_Command = eZtHelperRenew2;
    std::string m_CommandText;    // "/release", "/renew", "/renew2"
    std::string m_ConnectionName; // an adapter name, or "*"
};

// The longest interface name Linux allows (IFNAMSIZ - 1).
inline constexpr size_t kZtHelperMaxNameLength = 15;

// True for "*" and for names of 1 to 15 characters from letters, digits and
// ".", "-", "_", "@", "+" that begin with a letter or a digit.
bool ZtHelperNameIsSafe(const std::string& name);

// Parses the two arguments (command, connection name). False with the
// reason when there are not two, the command is none of the table's (any
// case) or the name is not safe.
bool ZtParseHelperRequest(const std::vector<std::string>& args, ZtHelperRequest& request,
                          std::string& reason);
