# The program ZTGui: the start-up, the connect dialog and the sheet it shows.
target_sources(zt_guishell PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ConnectDialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZTGuiApp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZTGuiTestDriver.cpp
)
add_executable(ZTGui ${CMAKE_CURRENT_LIST_DIR}/ZTGuiMain.cpp)
target_link_libraries(ZTGui PRIVATE zt_guishell zt_rulepages)
target_link_libraries(ZTGui PRIVATE zt_protocolpages)

zt_unit_test(guishell_app_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/ZTGuiAppTest.cpp
          ${CMAKE_SOURCE_DIR}/gui/framework/tests/GuiTestMain.cpp
  LIBS zt_guishell zt_guilink_server Qt6::Test)
