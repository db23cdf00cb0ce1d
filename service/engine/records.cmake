# The engine's records that the TCP interception shares: the connection
# record of an intercepted TCP connection. Header-only; included by the root
# CMakeLists before the engine and the filters.
add_library(zt_engine_records INTERFACE)
target_link_libraries(zt_engine_records INTERFACE zt_config)
