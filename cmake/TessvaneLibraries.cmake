# The libraries of the tool, one CMake call each.
#
#   tessvane_layer(NAME [FOLDER folder] [DEPENDS layer...] SOURCES files...
#                  [LIBS libraries...] [QT])
#     A layer below the features (link, views, settings, ...): the library
#     tessvane_NAME from files of FOLDER (default NAME), linking the layers
#     it builds on.
#
#   tessvane_feature(NAME [DEPENDS layer-or-feature...] SOURCES files...
#                    [UI_SOURCES files...] [UI_DEPENDS feature...] [LIBS libraries...])
#     A feature folder: its core library tessvane_NAME (plain C++, no toolkit)
#     from SOURCES, and, with UI_SOURCES, its widget library tessvane_NAME_ui
#     from files of NAME/widgets/, which links the core, the view host and the
#     UI_DEPENDS libraries (by name without "tessvane_": "browser" for a core,
#     "browser_ui" for a widget library).
#
# Every library declares what it builds on, and the build holds it to that:
# before a library compiles, its sources (and the headers beside them) are scanned
# and any #include "FOLDER/..." of a folder it has not declared, directly or
# through the layers it builds on, fails the build. A core library never sees
# a widgets/ folder; a widget library sees its own feature's and those of the
# widget libraries it links.
#
# Each library's allowed include folders are kept in the global property
# TESSVANE_INCLUDES_<target>: entries "folder" (the folder's core files) and
# "folder/widgets" (its widget files).

set(TESSVANE_INCLUDE_CHECK ${CMAKE_CURRENT_LIST_DIR}/check_includes.cmake)

# The folders `target` may include: the OWN entries plus those of the DEPS
# targets.
function(_tessvane_allow target)
  cmake_parse_arguments(A "" "" "OWN;DEPS" ${ARGN})
  set(result ${A_OWN})
  foreach(dep IN LISTS A_DEPS)
    get_property(known GLOBAL PROPERTY TESSVANE_INCLUDES_${dep} SET)
    if(NOT known)
      message(FATAL_ERROR "${target} builds on ${dep}, which is not defined (yet): define the lower library first")
    endif()
    get_property(dep_allowed GLOBAL PROPERTY TESSVANE_INCLUDES_${dep})
    list(APPEND result ${dep_allowed})
  endforeach()
  list(REMOVE_DUPLICATES result)
  set_property(GLOBAL PROPERTY TESSVANE_INCLUDES_${target} ${result})
endfunction()

# Scans the sources of `target` before it compiles (see above).
function(_tessvane_check_includes target)
  get_property(allowed GLOBAL PROPERTY TESSVANE_INCLUDES_${target})
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  # The sources, and every header beside them (header-only ones included).
  set(files)
  set(folders)
  foreach(s IN LISTS sources)
    if(NOT IS_ABSOLUTE "${s}")
      set(s ${dir}/${s})
    endif()
    list(APPEND files ${s})
    get_filename_component(folder ${s} DIRECTORY)
    list(APPEND folders ${folder})
  endforeach()
  list(REMOVE_DUPLICATES folders)
  foreach(folder IN LISTS folders)
    file(GLOB headers CONFIGURE_DEPENDS ${folder}/*.h)
    list(APPEND files ${headers})
  endforeach()
  list(REMOVE_DUPLICATES files)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}.includes)
  string(REPLACE ";" "," allowed_arg "${allowed}")
  string(REPLACE ";" "," files_arg "${files}")
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DLIBRARY=${target} -DALLOWED=${allowed_arg} -DFILES=${files_arg}
            -DROOT=${PROJECT_SOURCE_DIR} -DSTAMP=${stamp} -P ${TESSVANE_INCLUDE_CHECK}
    DEPENDS ${files} ${TESSVANE_INCLUDE_CHECK}
    COMMENT "Checking the includes of ${target}" VERBATIM)
  add_custom_target(${target}_includes DEPENDS ${stamp})
  add_dependencies(${target} ${target}_includes)
  set_property(GLOBAL APPEND PROPERTY TESSVANE_CHECKED_LIBRARIES ${target})
endfunction()

function(tessvane_layer name)
  cmake_parse_arguments(L "QT" "FOLDER" "DEPENDS;SOURCES;LIBS" ${ARGN})
  if(NOT L_FOLDER)
    set(L_FOLDER ${name})
  endif()
  set(target tessvane_${name})
  add_library(${target} STATIC ${L_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  set(dep_targets)
  foreach(dep IN LISTS L_DEPENDS)
    list(APPEND dep_targets tessvane_${dep})
  endforeach()
  target_link_libraries(${target} PUBLIC ${dep_targets} ${L_LIBS})
  if(L_QT)
    set_target_properties(${target} PROPERTIES AUTOMOC ON)
  endif()
  _tessvane_allow(${target} OWN ${L_FOLDER} DEPS ${dep_targets})
  _tessvane_check_includes(${target})
endfunction()

function(tessvane_feature name)
  cmake_parse_arguments(F "" "" "DEPENDS;SOURCES;UI_SOURCES;UI_DEPENDS;LIBS" ${ARGN})
  tessvane_layer(${name} DEPENDS ${F_DEPENDS} SOURCES ${F_SOURCES} LIBS ${F_LIBS})
  set_property(GLOBAL APPEND PROPERTY TESSVANE_FEATURE_CORES tessvane_${name})
  if(F_UI_SOURCES)
    set(target tessvane_${name}_ui)
    add_library(${target} STATIC ${F_UI_SOURCES})
    set_target_properties(${target} PROPERTIES AUTOMOC ON)
    set(dep_targets tessvane_${name} tessvane_host)
    foreach(dep IN LISTS F_UI_DEPENDS)
      list(APPEND dep_targets tessvane_${dep})
    endforeach()
    target_link_libraries(${target} PUBLIC ${dep_targets})
    _tessvane_allow(${target} OWN ${name}/widgets DEPS ${dep_targets})
    _tessvane_check_includes(${target})
  endif()
endfunction()
