# The engine's records that the TCP interception shares: the connection
# record of an intercepted TCP connection. Header-only; included by the root
# engine's CMakeLists; the filters link it.
add_library(zt_engine_records INTERFACE)
target_link_libraries(zt_engine_records INTERFACE zt_config)
