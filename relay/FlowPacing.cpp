// FlowPacing: the congestion-control relay server, started by hand on the
// host that relays connections for firewall services (RelayCommandLine.h).

#include "relay/RelayCommandLine.h"

int main(int argc, char** argv) {
    return ZtRelayMain(argc, argv);
}
