# Fails when a file of a library includes a project folder the library has
# not declared. Run by the build before the library compiles:
#   cmake -DLIBRARY=name -DALLOWED=a,b/widgets,... -DFILES=f1,f2,... -DROOT=dir
#         [-DSTAMP=file] -P check_includes.cmake
# ALLOWED entries: "folder" allows folder/*.h, "folder/widgets" folder/widgets/*.h.
# An include counts as a project include when its first path component is a
# folder of ROOT; system and toolkit headers are not looked at.
cmake_minimum_required(VERSION 3.25)
string(REPLACE "," ";" allowed "${ALLOWED}")
string(REPLACE "," ";" files "${FILES}")
set(errors)
foreach(f IN LISTS files)
  file(STRINGS "${f}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" path "${line}")
    if(NOT path MATCHES "/")
      continue()
    endif()
    string(REGEX REPLACE "/.*" "" folder "${path}")
    if(NOT IS_DIRECTORY "${ROOT}/${folder}")
      continue()
    endif()
    if(path MATCHES "^[^/]+/widgets/")
      set(need "${folder}/widgets")
    else()
      set(need "${folder}")
    endif()
    if(NOT need IN_LIST allowed)
      list(APPEND errors "${f}: #include \"${path}\": ${LIBRARY} does not declare ${need}")
    endif()
  endforeach()
endforeach()
if(errors)
  list(JOIN errors "\n  " text)
  message(FATAL_ERROR "Undeclared includes in ${LIBRARY} (declare the library it builds on, or move the shared piece down):\n  ${text}")
endif()
if(STAMP)
  file(WRITE "${STAMP}" "")
endif()
