# zarnivo_glibc_floor(TARGET): links the shared library TARGET so that it asks for no glibc symbol
# version newer than ZARNIVO_GLIBC_CEILING: against stand-ins of libc, libm and the loader that
# carry only versions up to the ceiling (cmake/glibc-floor-stubs.sh), with the unit's own
# versions of the few entry points that came later (src/base/glibc_floor.c). libpthread is
# needed by name, since up to glibc 2.33 the thread functions live there.
set(ZARNIVO_GLIBC_CEILING 2.28 CACHE STRING "Newest glibc symbol version the unit may ask for")

function(zarnivo_glibc_floor target)
  set(stubs ${CMAKE_BINARY_DIR}/glibc-floor)
  set(script ${PROJECT_SOURCE_DIR}/cmake/glibc-floor-stubs.sh)
  execute_process(COMMAND ${script} ${stubs} ${ZARNIVO_GLIBC_CEILING} ${CMAKE_C_COMPILER} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "glibc-floor-stubs.sh failed")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${script})
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src/base/glibc_floor.c)
  target_link_options(${target} PRIVATE -L${stubs}
    "LINKER:--push-state,--no-as-needed" -l:libpthread.so.0 "LINKER:--pop-state")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${stubs}/libc.so.6 ${stubs}/libm.so.6)
endfunction()
