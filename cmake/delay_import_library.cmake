# Script mode: makes a delay-import library for one system DLL from the
# toolchain's import library of it, with every function that library names.
#   cmake -DNM=... -DDLLTOOL=... -DIMPORT_LIBRARY=... -DDLL=USER32.dll
#         -DSTDCALL=ON|OFF -DDEF=... -DOUTPUT=... -P delay_import_library.cmake
# STDCALL: a 32-bit library, whose symbols carry a leading underscore and an
# @N suffix that the DLL's export names do not (dlltool -k).
foreach(required NM DLLTOOL IMPORT_LIBRARY DLL DEF OUTPUT)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "delay_import_library: ${required} is not set")
  endif()
endforeach()

execute_process(COMMAND ${NM} ${IMPORT_LIBRARY} OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "delay_import_library: ${NM} could not read ${IMPORT_LIBRARY}")
endif()
# Each function of an import library has a thunk in its text section.
string(REGEX MATCHALL "[0-9a-fA-F]+ T [^\n]+" thunks "${symbols}")
set(exports)
foreach(thunk IN LISTS thunks)
  string(REGEX REPLACE "^[0-9a-fA-F]+ T " "" name "${thunk}")
  if(STDCALL)
    string(REGEX REPLACE "^_" "" name "${name}")
  endif()
  list(APPEND exports "${name}")
endforeach()
list(REMOVE_DUPLICATES exports)
list(SORT exports)
list(LENGTH exports count)
if(count EQUAL 0)
  message(FATAL_ERROR "delay_import_library: ${IMPORT_LIBRARY} names no function")
endif()
list(JOIN exports "\n" exportLines)
file(WRITE ${DEF} "LIBRARY ${DLL}\nEXPORTS\n${exportLines}\n")

set(killAt)
if(STDCALL)
  set(killAt -k)
endif()
# Run beside the output: dlltool names the library's symbols after the path it is given.
get_filename_component(outputDirectory ${OUTPUT} DIRECTORY)
get_filename_component(outputName ${OUTPUT} NAME)
execute_process(COMMAND ${DLLTOOL} ${killAt} --input-def ${DEF} --output-delaylib ${outputName}
                WORKING_DIRECTORY ${outputDirectory} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "delay_import_library: ${DLLTOOL} could not make ${OUTPUT}")
endif()
