# The rich text of the GUI's messages, the shell, chooser and clipboard
# helpers, and the rich-text message box; printing goes through Qt's printer.
find_package(Qt6 REQUIRED COMPONENTS PrintSupport Test)
target_sources(zt_guishell PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/RichText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ShellHelpers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QelNTClipboard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RichEditMessageBox.cpp
)
target_link_libraries(zt_guishell PUBLIC Qt6::PrintSupport zt_platform)

zt_unit_test(guishell_richtext_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/RichTextTest.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/ShellHelpersTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/RichEditMessageBoxTest.cpp
          ${CMAKE_SOURCE_DIR}/gui/framework/tests/GuiTestMain.cpp
  LIBS zt_guishell Qt6::Test)
