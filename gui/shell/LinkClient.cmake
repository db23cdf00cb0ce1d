# The GUI's end of the service link: the link client, the data it receives
# and the commands it sends; the reference maintenance of the configuration
# and the adapters page's look at the local driver.
target_sources(zt_guishell PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/GuiSharedData.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GuiLinkClient.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GuiLinkCommands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GuiConfigRefs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GuiAdapterInfo.cpp
)
target_link_libraries(zt_guishell PUBLIC zt_net zt_crypto)

zt_unit_test(guishell_data_test
  SOURCES tests/GuiSharedDataTest.cpp tests/GuiConfigRefsTest.cpp tests/GuiAdapterInfoTest.cpp
    tests/GuiLinkCommandsTest.cpp
  LIBS zt_guishell)

# Against the service's own link server in the test, and a stdlib Python peer
# for the failure paths.
zt_unit_test(guishell_link_test
  SOURCES tests/GuiLinkClientTest.cpp
  LIBS zt_guishell zt_guilink_server)
target_compile_definitions(guishell_link_test PRIVATE
  ZT_GUISHELL_PEER="${CMAKE_CURRENT_LIST_DIR}/tests/gui_link_bad_peer.py")
