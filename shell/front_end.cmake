# The shell's share of the core (command list, window placement, protocol
# trace) and the Qt Widgets front end: the tessvane_widgets library, which the
# widget files of every subsystem join, and the tessvane program.
# Included from the top-level CMakeLists.txt.

target_sources(tessvane_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/command_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window_placement.cpp
  ${CMAKE_CURRENT_LIST_DIR}/trace_log.cpp
)

add_library(tessvane_widgets STATIC)
set_target_properties(tessvane_widgets PROPERTIES AUTOMOC ON)
target_link_libraries(tessvane_widgets PUBLIC tessvane_devices Qt6::Widgets)
target_compile_options(tessvane_widgets PRIVATE ${TESSVANE_WARNINGS})
target_sources(tessvane_widgets PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/command_box.cpp
  ${CMAKE_CURRENT_LIST_DIR}/command_box.h
  ${CMAKE_CURRENT_LIST_DIR}/device_dialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device_dialog.h
  ${CMAKE_CURRENT_LIST_DIR}/entry_dialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/entry_dialog.h
  ${CMAKE_CURRENT_LIST_DIR}/main_window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main_window.h
  ${CMAKE_CURRENT_LIST_DIR}/selectors_dialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/selectors_dialog.h
  ${CMAKE_CURRENT_LIST_DIR}/signal_close.cpp
  ${CMAKE_CURRENT_LIST_DIR}/signal_close.h
  ${CMAKE_CURRENT_LIST_DIR}/trace_window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/trace_window.h
)

add_executable(tessvane ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(tessvane PRIVATE tessvane_widgets)
target_compile_options(tessvane PRIVATE ${TESSVANE_WARNINGS})
target_compile_definitions(tessvane PRIVATE TESSVANE_VERSION="${PROJECT_VERSION}")

include(GNUInstallDirs)
install(TARGETS tessvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/tessvane.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/tessvane.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
