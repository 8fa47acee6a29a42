# Zarnivo.dll, the unit for 64-bit Windows (included by src/CMakeLists.txt in the cross build).
# libstdc++, libgcc, winpthreads and the libraries of zarnivo_unit_deps are linked statically,
# so the import table names only Windows system DLLs; the exports are the names of
# exports.map, written into a module-definition file.
#
# mingw's own printf family (C99 formats, two-digit exponents, as on Linux) instead of msvcrt's.
target_compile_definitions(zarnivo_objects PUBLIC __USE_MINGW_ANSI_STDIO=1 _WIN32_WINNT=0x0601)

file(READ ${CMAKE_CURRENT_SOURCE_DIR}/exports.map export_map)
string(REGEX MATCH "global:([^}]*)local:" export_list "${export_map}")
string(REGEX REPLACE "global:|local:|[ \t\r\n]" "" export_list "${CMAKE_MATCH_1}")
string(REPLACE ";" "\n" export_list "${export_list}")
string(STRIP "${export_list}" export_list)
set(def_text "LIBRARY Zarnivo.dll\nEXPORTS\n")
string(REPLACE "\n" ";" export_names "${export_list}")
foreach(name IN LISTS export_names)
  # The interface functions and the runtime entry points are code; the hooks and the thread key
  # are variables.
  if(name MATCHES "^fmi[23]" OR name MATCHES "^(mrv_init|mrv_init_nogc|printInfo)$")
    string(APPEND def_text "  ${name}\n")
  else()
    string(APPEND def_text "  ${name} DATA\n")
  endif()
endforeach()
set(def_file ${CMAKE_CURRENT_BINARY_DIR}/Zarnivo.def)
file(CONFIGURE OUTPUT ${def_file} CONTENT "${def_text}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/exports.map)

add_library(Zarnivo SHARED $<TARGET_OBJECTS:zarnivo_objects> ${def_file})
set_target_properties(Zarnivo PROPERTIES PREFIX "" OUTPUT_NAME "Zarnivo" RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
target_link_libraries(Zarnivo PRIVATE zarnivo_objects)
target_link_options(Zarnivo PRIVATE -static -static-libgcc -static-libstdc++ -Wl,--no-undefined)
