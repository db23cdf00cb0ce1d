#pragma once
// The relay server's command line:
//   FlowPacing [port] [-system name] [-writeconfig] [-listen address]
//              [-maxconn count] [-h]
// The first argument, when it reads as a port number, is the control port
// (10007 otherwise). "-system" names the list's System attribute;
// "-writeconfig" writes the built-in list with the System value given so far;
// "-listen" is the one address the control port listens on (every address
// when absent); "-maxconn" bounds the relayed connections open at once from
// one source address. "-?", "/?", "-h", "--h" and "?" print the usage text;
// the program then goes on.

#include <cstdint>
#include <string>
#include <vector>

struct CRelayOptions {
    int32_t m_Port = 10007;
    bool m_bSystem = false;
    std::string m_System;
    uint32_t m_ListenIp = 0;    // host order, 0 every address
    int32_t m_MaxPerSource = 0; // 0: the default bound
    bool m_bBadListen = false;  // "-listen" named no IPv4 address
};

// Walks the arguments as main does: writes the list for "-writeconfig" and
// prints the usage text for the help forms as it meets them.
CRelayOptions ZtRelayParseCommandLine(const std::vector<std::string>& args);
// The whole program after the options: list, console banner, control server.
int ZtRelayMain(int argc, char** argv);
