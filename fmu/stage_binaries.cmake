# Stages the unit's binaries of one archive, stripped of their debugging information: the Linux
# library as LINUX_DIR/Zarnivo.so and, when WINDOWS_LIBRARY is given, the Windows one as
# WINDOWS_DIR/Zarnivo.dll. Each folder holds that one file.
#
#   cmake -DLINUX_LIBRARY=... -DLINUX_DIR=... -DSTRIP=... [-DWINDOWS_LIBRARY=... -DWINDOWS_DIR=...
#         -DWINDOWS_STRIP=...] -P stage_binaries.cmake
function(stage library dir name strip)
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir})
  execute_process(COMMAND ${strip} --strip-debug -o ${dir}/${name} ${library} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${strip} failed on ${library}")
  endif()
endfunction()

stage(${LINUX_LIBRARY} ${LINUX_DIR} Zarnivo.so ${STRIP})
if(WINDOWS_LIBRARY)
  stage(${WINDOWS_LIBRARY} ${WINDOWS_DIR} Zarnivo.dll ${WINDOWS_STRIP})
endif()
