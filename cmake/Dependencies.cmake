# Third-party libraries, all from Debian packages (scripts/install-deps.sh).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

# The libraries inside the unit, linked statically; the cross build for Windows needs no others.
if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  include(cmake/UnitDependencies.cmake)
  return()
endif()

find_package(LAPACK REQUIRED)

find_path(CMINPACK_INCLUDE_DIR cminpack.h PATH_SUFFIXES cminpack-1 cminpack REQUIRED)
find_library(CMINPACK_LIBRARY NAMES cminpack REQUIRED)
add_library(cminpack::cminpack UNKNOWN IMPORTED)
set_target_properties(cminpack::cminpack PROPERTIES IMPORTED_LOCATION "${CMINPACK_LIBRARY}"
                      INTERFACE_INCLUDE_DIRECTORIES "${CMINPACK_INCLUDE_DIR}")

find_path(SUNDIALS_INCLUDE_DIR cvode/cvode.h REQUIRED)
find_library(SUNDIALS_CVODE_LIBRARY NAMES sundials_cvode REQUIRED)
find_library(SUNDIALS_NVECSERIAL_LIBRARY NAMES sundials_nvecserial REQUIRED)
add_library(sundials::cvode INTERFACE IMPORTED)
set_target_properties(sundials::cvode PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${SUNDIALS_INCLUDE_DIR}"
  INTERFACE_LINK_LIBRARIES "${SUNDIALS_CVODE_LIBRARY};${SUNDIALS_NVECSERIAL_LIBRARY}")

pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
find_package(pugixml REQUIRED)
include(cmake/UnitDependencies.cmake)

if(ZARNIVO_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(ZARNIVO_BUILD_BENCH AND NOT ZARNIVO_SANITIZE AND NOT ZARNIVO_TSAN)
  find_package(benchmark REQUIRED)
endif()

find_program(XMLLINT xmllint)
find_program(ZIP_PROGRAM zip REQUIRED)
find_program(GNUPLOT gnuplot)

# The Python package: pybind11 and the interpreter whose numpy, pandas and distributed (Debian
# packages) the tests use: Debian's /usr/bin/python3 unless -DPython3_EXECUTABLE says otherwise,
# so that another python3 first on PATH is not picked up.
if(ZARNIVO_BUILD_PYTHON AND NOT ZARNIVO_SANITIZE)
  if(NOT DEFINED Python3_EXECUTABLE AND EXISTS /usr/bin/python3)
    set(Python3_EXECUTABLE /usr/bin/python3)
  endif()
  find_package(Python3 REQUIRED COMPONENTS Interpreter Development.Module)
  set(PYBIND11_FINDPYTHON ON)
  find_package(pybind11 CONFIG REQUIRED)
endif()
