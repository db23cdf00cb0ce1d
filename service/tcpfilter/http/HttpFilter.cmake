# The HTTP filter, included by the TCP interception's CMakeLists: its
# sources join the zt_tcpfilter library.
target_sources(zt_tcpfilter PRIVATE
  http/GzipCoding.cpp
  http/HtmlElementFilter.cpp
  http/HtmlEntities.cpp
  http/HtmlResponse.cpp
  http/HttpAccessLogEntry.cpp
  http/HttpFlow.cpp
  http/HttpFlowHtml.cpp
  http/HttpFlowNtlm.cpp
  http/HttpFlowCache.cpp
  http/HttpFlowRows.cpp
  http/HttpFraming.cpp
  http/HttpRequestInfo.cpp
  http/HttpSeenHostNames.cpp
  http/HttpTrafficRecord.cpp
  http/ZTHttpFilter.cpp
  http/ZTHttpFilterRedirect.cpp
)

find_package(ZLIB REQUIRED)
target_link_libraries(zt_tcpfilter PRIVATE ZLIB::ZLIB)
target_link_libraries(zt_tcpfilter PUBLIC zt_crypto zt_loglists)

zt_unit_test(tcpfilter_http_test
  SOURCES http/tests/HttpFramingTest.cpp http/tests/HttpFlowTest.cpp http/tests/HttpFuzzTest.cpp
          http/tests/HttpFlowCacheTest.cpp
  LIBS zt_tcpfilter)

zt_unit_test(tcpfilter_http_peers_test SOURCES http/tests/HttpRealPeersTest.cpp LIBS zt_tcpfilter_loopback)

zt_unit_test(tcpfilter_html_test
  SOURCES http/tests/HtmlElementFilterTest.cpp http/tests/HtmlResponseTest.cpp http/tests/HttpNtlmTest.cpp
    http/tests/HttpLogRowsTest.cpp http/tests/HtmlFuzzTest.cpp
  LIBS zt_tcpfilter)

zt_unit_test(tcpfilter_http_rewrite_peers_test SOURCES http/tests/HttpFilterPeersTest.cpp
  LIBS zt_tcpfilter_loopback)

zt_unit_test(tcpfilter_httpcache_peers_test SOURCES http/tests/HttpCacheRealPeersTest.cpp
  LIBS zt_tcpfilter_loopback)
