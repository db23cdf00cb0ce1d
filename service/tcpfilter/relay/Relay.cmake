# The links to congestion-control relay servers and the relayed connections,
# included by the TCP interception's CMakeLists: their sources join the
# zt_tcpfilter library.
target_sources(zt_tcpfilter PRIVATE
  relay/AddressPortPool.cpp
  relay/CCControlConnection.cpp
  relay/CCControlFirstReadAcceptServer.cpp
  relay/RelayLinks.cpp
)

zt_unit_test(tcpfilter_relay_link_test
  SOURCES relay/tests/RelayLinkTest.cpp relay/tests/RelayedConnectionTest.cpp
  LIBS zt_tcpfilter_loopback)
