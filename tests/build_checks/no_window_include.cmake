# Fails when a source file below FOLDER includes a header of the main window.
file(GLOB_RECURSE sources "${FOLDER}/*.cpp" "${FOLDER}/*.h")
foreach(f IN LISTS sources)
  file(STRINGS "${f}" hits REGEX "#include[ \t]*\"window/")
  if(hits)
    message(FATAL_ERROR "${f} includes the main window: ${hits}")
  endif()
endforeach()
