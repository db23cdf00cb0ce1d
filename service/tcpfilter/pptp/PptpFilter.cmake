# The PPTP filter and its GRE path, included by the TCP interception's
# CMakeLists: its sources join the zt_tcpfilter library.
target_sources(zt_tcpfilter PRIVATE
  pptp/PPTPPairData.cpp
  pptp/PptpControl.cpp
  pptp/PptpGre.cpp
  pptp/ZTPPTPFilter.cpp
)
target_link_libraries(zt_tcpfilter PUBLIC zt_crypto)

zt_unit_test(tcpfilter_pptp_test
  SOURCES pptp/tests/PptpControlTest.cpp pptp/tests/PptpFuzzTest.cpp
  LIBS zt_tcpfilter)

zt_unit_test(tcpfilter_pptp_peers_test SOURCES pptp/tests/PptpPeersTest.cpp LIBS zt_tcpfilter_loopback)
