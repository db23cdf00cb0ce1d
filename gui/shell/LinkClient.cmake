# The GUI's end of the service link: the link client, the data it receives
# and the commands it sends, in a library of their own that needs no window
# (so that its test can host the service's link server, whose log lists
# would meet the framework's list classes); then the reference maintenance
# of the configuration and the adapters page's look at the local driver.
add_library(zt_guishell_link STATIC
  ${CMAKE_CURRENT_LIST_DIR}/GuiSharedData.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GuiLinkClient.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GuiLinkCommands.cpp
)
target_link_libraries(zt_guishell_link PUBLIC zt_guilink_wire zt_net zt_crypto zt_core)
target_sources(zt_guishell PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/GuiConfigRefs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GuiAdapterInfo.cpp
)
target_link_libraries(zt_guishell PUBLIC zt_guishell_link zt_net zt_crypto)

zt_unit_test(guishell_data_test
  SOURCES tests/GuiSharedDataTest.cpp tests/GuiConfigRefsTest.cpp tests/GuiAdapterInfoTest.cpp
    tests/GuiLinkCommandsTest.cpp
  LIBS zt_guishell)

# Against the service's own link server in the test, and a stdlib Python peer
# for the failure paths.
zt_unit_test(guishell_link_test
  SOURCES tests/GuiLinkClientTest.cpp
  LIBS zt_guishell_link zt_guilink_server)
target_compile_definitions(guishell_link_test PRIVATE
  ZT_GUISHELL_PEER="${CMAKE_CURRENT_LIST_DIR}/tests/gui_link_bad_peer.py")
