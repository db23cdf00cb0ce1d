# The engine's connection records and their tables, which the TCP
# interception shares: the TCP, UDP and ICMP records, the keyed tables and
# the ageing lists. Included by the engine's CMakeLists; the filters link it.
add_library(zt_engine_records STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ConnBudget.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConnTables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/IcmpConnInfo1.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TcpConnInfo2.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UdpConnInfo1.cpp
)
target_link_libraries(zt_engine_records PUBLIC zt_config zt_core zt_platform)
