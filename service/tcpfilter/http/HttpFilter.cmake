# The HTTP filter, included by the TCP interception's CMakeLists: its
# sources join the zt_tcpfilter library.
target_sources(zt_tcpfilter PRIVATE
  http/HttpAccessLogEntry.cpp
  http/HttpFlow.cpp
  http/HttpFlowCache.cpp
  http/HttpFraming.cpp
  http/HttpRequestInfo.cpp
  http/HttpSeenHostNames.cpp
  http/ZTHttpFilter.cpp
)

zt_unit_test(tcpfilter_http_test
  SOURCES http/tests/HttpFramingTest.cpp http/tests/HttpFlowTest.cpp http/tests/HttpFuzzTest.cpp
          http/tests/HttpFlowCacheTest.cpp
  LIBS zt_tcpfilter)

zt_unit_test(tcpfilter_http_peers_test SOURCES http/tests/HttpRealPeersTest.cpp LIBS zt_tcpfilter_loopback)
zt_unit_test(tcpfilter_httpcache_peers_test SOURCES http/tests/HttpCacheRealPeersTest.cpp
  LIBS zt_tcpfilter_loopback)
