# A fresh virtual environment VENV of PYTHON (with the system's site packages, where Debian's numpy
# and pandas are) and the wheel of DIST installed into it offline, as the README tells users to.
file(REMOVE_RECURSE ${VENV})
file(GLOB wheels ${DIST}/zarnivo-*.whl)
list(LENGTH wheels count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one wheel in ${DIST}, found: ${wheels}")
endif()
execute_process(COMMAND ${PYTHON} -m venv --system-site-packages ${VENV} COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${VENV}/bin/pip install --no-index --no-cache-dir --disable-pip-version-check ${wheels}
                COMMAND_ERROR_IS_FATAL ANY)
