# The main sheet: its page tree with the page factory and placeholders, the
# configuration document and Apply, the notifications, tray and menus, and
# the About and group pages.
target_sources(zt_guishell PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ZTSheet.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZTSheetNotify.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZTSheetPages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AboutPage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GroupSplitterPage.cpp
)
# the configuration verifier completes the document as the service does
target_link_libraries(zt_guishell PUBLIC zt_config)

zt_unit_test(guishell_sheet_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/ZTSheetTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/ZTSheetNotifyTest.cpp
          ${CMAKE_SOURCE_DIR}/gui/framework/tests/GuiTestMain.cpp
  LIBS zt_guishell zt_guilink_server Qt6::Test)
