# The unit for 64-bit Windows: the same sources cross-built with Debian's mingw-w64 toolchain in
# a build tree of its own (${CMAKE_BINARY_DIR}/win64, cmake/toolchain-mingw-w64-x86_64.cmake),
# driven from here so one build makes both platforms. Gives ZARNIVO_WIN64_DLL and, for the tests,
# ZARNIVO_WIN64_TEST (the Windows test program, run under wine64).
find_program(ZARNIVO_MINGW_CXX x86_64-w64-mingw32-g++-posix)
set(win64_default OFF)
if(ZARNIVO_MINGW_CXX AND NOT ZARNIVO_SANITIZE AND NOT ZARNIVO_TSAN)
  set(win64_default ON)
endif()
option(ZARNIVO_WIN64 "Cross-build binaries/win64/Zarnivo.dll and pack it into the archive" ${win64_default})

if(ZARNIVO_WIN64)
  include(ExternalProject)
  set(win64_dir ${CMAKE_BINARY_DIR}/win64)
  set(ZARNIVO_WIN64_DLL ${win64_dir}/Zarnivo.dll)
  set(ZARNIVO_WIN64_DLL ${ZARNIVO_WIN64_DLL} PARENT_SCOPE)
  set(ZARNIVO_WIN64_TEST ${win64_dir}/zarnivo-win64-test.exe PARENT_SCOPE)
  set(ZARNIVO_WIN64_STRIP x86_64-w64-mingw32-strip)
  set(build_type ${CMAKE_BUILD_TYPE})
  if(NOT build_type MATCHES "^(Release|RelWithDebInfo)$")
    set(build_type RelWithDebInfo)  # the shipped binary is optimised, whatever this tree is
  endif()
  ExternalProject_Add(zarnivo_win64
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${win64_dir}
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/toolchain-mingw-w64-x86_64.cmake
               -DCMAKE_BUILD_TYPE=${build_type} -DZARNIVO_DEPS_DIR=${ZARNIVO_DEPS_DIR}
    BUILD_COMMAND ${CMAKE_COMMAND} --build ${win64_dir} --target Zarnivo zarnivo-win64-test
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${win64_dir}/Zarnivo.dll ${win64_dir}/zarnivo-win64-test.exe)
endif()
