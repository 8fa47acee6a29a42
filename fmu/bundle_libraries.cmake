# Stages LIBRARY as DEST/Zarnivo.so together with every shared library it needs, recursively,
# beyond the base system (glibc's libc, libm, libdl, libpthread, librt and the dynamic loader).
# Each staged file gets the run path $ORIGIN so the copies find each other.
#
#   cmake -DLIBRARY=<Zarnivo.so> -DDEST=<dir> -DPATCHELF=<patchelf> -P bundle_libraries.cmake
foreach(var LIBRARY DEST PATCHELF)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "bundle_libraries.cmake: ${var} is not set")
  endif()
endforeach()

set(base_system
  "^linux-vdso\\.so"
  "^ld-linux.*\\.so"
  "^libc\\.so"
  "^libm\\.so"
  "^libdl\\.so"
  "^libpthread\\.so"
  "^librt\\.so")

file(REMOVE_RECURSE ${DEST})
file(MAKE_DIRECTORY ${DEST})

file(GET_RUNTIME_DEPENDENCIES
  LIBRARIES ${LIBRARY}
  RESOLVED_DEPENDENCIES_VAR resolved
  UNRESOLVED_DEPENDENCIES_VAR unresolved
  PRE_EXCLUDE_REGEXES ${base_system}
  POST_EXCLUDE_REGEXES "^/lib(64)?/ld-linux" "/libc\\.so" "/libm\\.so" "/libdl\\.so" "/libpthread\\.so" "/librt\\.so")
if(unresolved)
  message(FATAL_ERROR "Zarnivo.so needs libraries that cannot be found: ${unresolved}")
endif()

function(stage source name)
  file(REAL_PATH ${source} real)
  file(COPY_FILE ${real} ${DEST}/${name})
  execute_process(COMMAND ${PATCHELF} --set-rpath "$ORIGIN" ${DEST}/${name} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "patchelf failed on ${DEST}/${name}")
  endif()
endfunction()

stage(${LIBRARY} Zarnivo.so)
foreach(lib IN LISTS resolved)
  # Staged under the name the dependent asks for (the resolved path may be a link chain).
  get_filename_component(name ${lib} NAME)
  stage(${lib} ${name})
  message(STATUS "Bundled ${name}")
endforeach()
