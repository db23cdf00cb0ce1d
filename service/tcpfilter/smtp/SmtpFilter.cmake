# The SMTP filter, included by the TCP interception's CMakeLists: its
# sources join the zt_tcpfilter library.
target_sources(zt_tcpfilter PRIVATE
  smtp/SmtpDialogue.cpp
  smtp/ZTSmtpFilter.cpp
)

zt_unit_test(tcpfilter_smtp_test
  SOURCES smtp/tests/SmtpDialogueTest.cpp smtp/tests/SmtpFuzzTest.cpp
  LIBS zt_tcpfilter)

zt_unit_test(tcpfilter_smtp_peers_test SOURCES smtp/tests/SmtpRealPeersTest.cpp LIBS zt_tcpfilter_loopback)
