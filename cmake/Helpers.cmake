# tk_library(name DIRS dir...): a static library of every .cpp in the given folders.
function(tk_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;LIBS" ${ARGN})
  set(srcs)
  foreach(d ${ARG_DIRS})
    file(GLOB s CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${d}/*.cpp ${CMAKE_SOURCE_DIR}/${d}/*.c)
    list(APPEND srcs ${s})
  endforeach()
  if(NOT srcs)
    set(srcs ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${TK_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
endfunction()

# Windows system libraries every part of the program may use.
set(TK_SYSLIBS ole32 oleaut32 uuid comctl32 comdlg32 shell32 shlwapi user32 gdi32
    advapi32 version wininet urlmon ws2_32 psapi)

# tk_version_resource(target NAME FILENAME DESCRIPTION FILETYPE): give a target its version resource.
function(tk_version_resource target)
  cmake_parse_arguments(ARG "" "NAME;FILENAME;DESCRIPTION;FILETYPE" "" ${ARGN})
  set(VER_MAJOR 1)
  set(VER_MINOR 0)
  set(VER_RELEASE 0)
  set(VER_BUILD 1)
  set(VER_NAME ${ARG_NAME})
  set(VER_FILENAME ${ARG_FILENAME})
  set(VER_DESCRIPTION ${ARG_DESCRIPTION})
  set(VER_FILETYPE ${ARG_FILETYPE})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/version.rc.in ${out} @ONLY)
  target_sources(${target} PRIVATE ${out})
endfunction()

# --- Type libraries -------------------------------------------------------
# widl reads the system IDL files of libwine-dev and imports stdole2.tlb from
# Wine's Windows libraries. The stdole2.tlb of either architecture serves: a
# type library that only imports stdole2 comes out the same with both, and all
# of ours are written for syskind Win32 (--win32).
find_package(Perl REQUIRED)
set(TK_WINE_IDL_DIR /usr/include/wine/wine/windows CACHE PATH "Wine's system IDL files")
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
  set(_tk_stdole_dirs /usr/lib/i386-linux-gnu/wine/i386-windows
                      /usr/lib/x86_64-linux-gnu/wine/i386-windows
                      /usr/lib/x86_64-linux-gnu/wine/x86_64-windows)
else()
  set(_tk_stdole_dirs /usr/lib/x86_64-linux-gnu/wine/x86_64-windows)
endif()
set(_tk_stdole_dir "")
foreach(d ${_tk_stdole_dirs})
  if(NOT _tk_stdole_dir AND EXISTS ${d}/stdole2.tlb)
    set(_tk_stdole_dir ${d})
  endif()
endforeach()
set(TK_STDOLE_DIR "${_tk_stdole_dir}" CACHE PATH "Folder of Wine's stdole2.tlb")
if(NOT EXISTS "${TK_STDOLE_DIR}/stdole2.tlb")
  message(FATAL_ERROR "stdole2.tlb not found (install wine64 and libwine-dev, or set TK_STDOLE_DIR)")
endif()

# Generated headers and type libraries of every IDL file, in one folder.
set(TK_IDL_DIR ${CMAKE_BINARY_DIR}/idl)
file(MAKE_DIRECTORY ${TK_IDL_DIR})

# tk_idl(target IDL ORDER entry... [DEPENDS file...]): compiles IDL (a type
# library) with widl into <name>.h and <name>.tlb in TK_IDL_DIR, <name> being
# the IDL file's name. The type entries of the .tlb are put in the ORDER
# given, which must name each of them once. The .tlb is embedded in target as
# resource TYPELIB 1. The static library <name>_idl gives the code that uses
# the header its folder (#include "<name>.h") and the GUIDs it declares
# (IID_..., CLSID_..., LIBID_...; __uuidof works as well); target links it.
# DEPENDS names the files that the IDL includes.
function(tk_idl target idl)
  cmake_parse_arguments(ARG "" "" "ORDER;DEPENDS" ${ARGN})
  get_filename_component(idl ${idl} ABSOLUTE)
  get_filename_component(name ${idl} NAME_WE)
  if(NOT ARG_ORDER)
    message(FATAL_ERROR "tk_idl(${target} ${idl}): ORDER missing")
  endif()
  set(header ${TK_IDL_DIR}/${name}.h)
  set(widl_tlb ${TK_IDL_DIR}/${name}.widl.tlb)
  set(tlb ${TK_IDL_DIR}/${name}.tlb)
  set(order_script ${CMAKE_SOURCE_DIR}/cmake/typelib-order.pl)
  # widl writes one output per run when it is given the output's name.
  set(widl_flags --win32 -I ${CMAKE_SOURCE_DIR} -I ${TK_WINE_IDL_DIR} -L ${TK_STDOLE_DIR})
  add_custom_command(
    OUTPUT ${header} ${tlb}
    COMMAND ${WIDL_EXECUTABLE} ${widl_flags} -h -H ${header} ${idl}
    COMMAND ${WIDL_EXECUTABLE} ${widl_flags} -t -o ${widl_tlb} ${idl}
    COMMAND ${PERL_EXECUTABLE} ${order_script} ${widl_tlb} ${tlb} ${ARG_ORDER}
    DEPENDS ${idl} ${ARG_DEPENDS} ${order_script}
    COMMENT "Compiling type library ${name}"
    VERBATIM)

  # One target owns the command; everything else depends on that target.
  add_custom_target(${name}_gen DEPENDS ${header} ${tlb})

  set(guids ${TK_IDL_DIR}/${name}_guids.cpp)
  file(CONFIGURE OUTPUT ${guids} CONTENT
       "// Storage of the GUIDs that ${name}.h declares (generated).\n#include <initguid.h>\n#include \"${name}.h\"\n")
  add_library(${name}_idl STATIC ${guids})
  target_include_directories(${name}_idl PUBLIC ${TK_IDL_DIR})
  add_dependencies(${name}_idl ${name}_gen)

  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_typelib.rc)
  file(CONFIGURE OUTPUT ${rc} CONTENT "1 TYPELIB \"${tlb}\"\n")
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${tlb})
  target_sources(${target} PRIVATE ${rc})
  target_link_libraries(${target} PRIVATE ${name}_idl)
  add_dependencies(${target} ${name}_gen)
endfunction()
