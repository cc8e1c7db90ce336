# Delay-loaded system DLLs. Every run starts two copies of quorvane.exe (the
# supervisor and the nested executive), and the nested executive only runs
# the command interpreter: with user32, gdi32, advapi32, psapi and imm32 loaded on
# their first call it never maps them, and Wine charges tens of milliseconds
# for user32 alone. The supervisor loads each when it first calls it.
#
# mingw-w64: dlltool makes a delay-import library from the toolchain's import
# library of each DLL. A delay-import slot starts out pointing at its
# function's thunk, and the i686 linker drops every import thunk that no call
# names, which leaves such a slot 0; so calls must go through the thunks, and
# the _USER32_ family of definitions keeps the headers from declaring the
# functions dllimport (calls through the import slot). GNU ld writes no
# delay-import directory, and newer ld (2.44, Debian 13's) puts the
# delay-import slots in a read-only .idata; cmake/finish-delay-imports mends both after the link.
if(MINGW)
  add_compile_definitions(_USER32_ _GDI32_ _ADVAPI32_)
endif()

# quorvane_delay_load(TARGET DLL LIBRARY [DLL LIBRARY ...]), e.g. USER32.dll user32
function(quorvane_delay_load target)
  set(pairs ${ARGN})
  if(MSVC)
    while(pairs)
      list(POP_FRONT pairs dll library)
      target_link_options(${target} PRIVATE /DELAYLOAD:${dll})
    endwhile()
    target_link_libraries(${target} PRIVATE delayimp)
    return()
  endif()
  set(libraries)
  while(pairs)
    list(POP_FRONT pairs dll library)
    find_library(QUORVANE_IMPORT_LIBRARY_${library} ${library} REQUIRED)
    set(import ${QUORVANE_IMPORT_LIBRARY_${library}})
    set(delayed ${CMAKE_BINARY_DIR}/delay-import/lib${library}_delay.a)
    add_custom_command(
      OUTPUT ${delayed}
      COMMAND ${CMAKE_COMMAND} -DNM=${QUORVANE_NM} -DDLLTOOL=${QUORVANE_DLLTOOL} -DIMPORT_LIBRARY=${import}
              -DDLL=${dll} -DSTDCALL=$<EQUAL:${CMAKE_SIZEOF_VOID_P},4>
              -DDEF=${CMAKE_BINARY_DIR}/delay-import/${library}.def -DOUTPUT=${delayed}
              -P ${PROJECT_SOURCE_DIR}/cmake/delay_import_library.cmake
      DEPENDS ${import} ${PROJECT_SOURCE_DIR}/cmake/delay_import_library.cmake
      COMMENT "Delay-import library for ${dll}"
      VERBATIM)
    list(APPEND libraries ${delayed})
  endwhile()
  add_custom_target(${target}_delay_imports DEPENDS ${libraries})
  add_dependencies(${target} ${target}_delay_imports)
  # The helper that loads a DLL on its first call: libdelayimp in older
  # mingw-w64, libmingwex (linked by default) in newer ones.
  find_library(QUORVANE_DELAY_LOAD_HELPER delayimp)
  if(QUORVANE_DELAY_LOAD_HELPER)
    list(APPEND libraries ${QUORVANE_DELAY_LOAD_HELPER})
  endif()
  target_link_libraries(${target} PRIVATE ${libraries})
  add_custom_command(
    TARGET ${target} POST_BUILD
    COMMAND ${PROJECT_SOURCE_DIR}/cmake/finish-delay-imports ${QUORVANE_NM} $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()
