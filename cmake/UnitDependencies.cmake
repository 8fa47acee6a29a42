# The libraries linked statically into the unit (target zarnivo_unit_deps): LAPACK with BLAS,
# cminpack and SUNDIALS CVODE. On Linux Debian's static libraries where they are position-
# independent (liblapack_pic.a, libblas.a, libsundials_*.a), cminpack built from Debian's source
# package; for Windows all three cross-built from Debian's source packages. scripts/build-deps.sh
# builds them once into ZARNIVO_DEPS_DIR, shared by every build tree of the checkout.
set(ZARNIVO_DEPS_DIR ${PROJECT_SOURCE_DIR}/build-deps CACHE PATH "Where scripts/build-deps.sh keeps the built libraries")
if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  set(ZARNIVO_PLATFORM win64)
else()
  set(ZARNIVO_PLATFORM linux64)
endif()
execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/build-deps.sh ${ZARNIVO_PLATFORM} ${ZARNIVO_DEPS_DIR}
                RESULT_VARIABLE deps_status)
if(NOT deps_status EQUAL 0)
  message(FATAL_ERROR "scripts/build-deps.sh ${ZARNIVO_PLATFORM} failed (see above)")
endif()
set(deps_prefix ${ZARNIVO_DEPS_DIR}/${ZARNIVO_PLATFORM}/prefix)

function(zarnivo_static_library var path)
  if(NOT EXISTS ${path})
    message(FATAL_ERROR "static library ${path} is missing")
  endif()
  set(${var} ${path} PARENT_SCOPE)
endfunction()

add_library(zarnivo_unit_deps INTERFACE)
zarnivo_static_library(cminpack_a ${deps_prefix}/lib/libcminpack.a)
if(ZARNIVO_PLATFORM STREQUAL "win64")
  set(cvode_libraries)
  foreach(name cvode nvecserial sunmatrixdense sunlinsoldense sunnonlinsolnewton generic)
    zarnivo_static_library(lib ${deps_prefix}/lib/libsundials_${name}.a)
    list(APPEND cvode_libraries ${lib})
  endforeach()
  zarnivo_static_library(lapack_a ${deps_prefix}/lib/liblapack.a)
  zarnivo_static_library(blas_a ${deps_prefix}/lib/libblas.a)
  target_include_directories(zarnivo_unit_deps INTERFACE ${deps_prefix}/include ${deps_prefix}/include/cminpack-1)
  # Static libraries: no import declarations in their headers.
  target_compile_definitions(zarnivo_unit_deps INTERFACE CMINPACK_NO_DLL SUNDIALS_STATIC_DEFINE)
  target_link_libraries(zarnivo_unit_deps INTERFACE
    -Wl,--start-group ${cminpack_a} ${cvode_libraries} ${lapack_a} ${blas_a} -Wl,--end-group)
else()
  set(debian_lib /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE})
  zarnivo_static_library(lapack_a ${debian_lib}/liblapack_pic.a)
  zarnivo_static_library(blas_a ${debian_lib}/blas/libblas.a)
  zarnivo_static_library(cvode_a ${debian_lib}/libsundials_cvode.a)
  zarnivo_static_library(nvecserial_a ${debian_lib}/libsundials_nvecserial.a)
  target_include_directories(zarnivo_unit_deps INTERFACE ${deps_prefix}/include/cminpack-1 ${SUNDIALS_INCLUDE_DIR})
  target_link_libraries(zarnivo_unit_deps INTERFACE ${cminpack_a} ${cvode_a} ${nvecserial_a} ${lapack_a} ${blas_a})
endif()
