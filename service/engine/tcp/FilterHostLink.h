#pragma once
// The TCP path's filters (IZeTcpFilters, tcp/TcpFilters.h) as the TCP
// interception gives them: the filter host of the hand-over, the table of
// announced connections, the relay links and their pools.

class IZeTcpFilters;

// The one implementation, installed by ZeInstallFilterLinks.
IZeTcpFilters& ZeFilterHostLink();
