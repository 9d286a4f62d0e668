# Exports and import libraries of the 32-bit Windows DLLs.
#
# The exports are __stdcall, whose symbols the compiler decorates ("_SioBaud@8"), while the DLLs
# export the plain names at the ordinals of their .def files. GNU ld can make one or the other,
# not both, from one .def file, so:
#   - the DLL is linked with a .def that names the decorated symbols and -Wl,--kill-at, which
#     exports them undecorated at the same ordinals;
#   - its import library is made again by dlltool -k from that .def, so that callers compiled
#     from the public header (which ask for "SioBaud@8") bind to the export "SioBaud".
# The decorated .def is derived from the library's own .def (names, ordinals) and its public
# header (argument counts: every argument that crosses is 32 bits wide, so N = 4 * count).
#
#   toolkit_win32_exports(<target> <def file> <header>)
#   toolkit_win32_ordinal_imports(<target> <dll target> <ordinal>...)

# Reads "<name>(<args>)" declarations marked TOOLKIT_CALL in a header; sets <out> to a list
# of name=bytes.
function(_toolkit_stack_bytes header out)
  file(READ "${header}" text)
  string(REGEX MATCHALL "TOOLKIT_CALL[ \t\r\n]+[A-Za-z_][A-Za-z0-9_]*[ \t\r\n]*\\([^)]*\\)"
         decls "${text}")
  set(result "")
  foreach(decl IN LISTS decls)
    string(REGEX REPLACE "^TOOLKIT_CALL[ \t\r\n]+([A-Za-z_][A-Za-z0-9_]*).*$" "\\1" name "${decl}")
    string(REGEX REPLACE "^[^(]*\\(([^)]*)\\)$" "\\1" args "${decl}")
    string(STRIP "${args}" args)
    if(args STREQUAL "" OR args STREQUAL "void")
      set(count 0)
    else()
      string(REGEX MATCHALL "," commas "${args}")
      list(LENGTH commas count)
      math(EXPR count "${count} + 1")
    endif()
    math(EXPR bytes "${count} * 4")
    list(APPEND result "${name}=${bytes}")
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# Reads the EXPORTS of a .def file ("name @n", "name @n NONAME" or "name = symbol"); sets
# <out_library> to its LIBRARY name and <out_entries> to a list of name|ordinal|flags.
function(_toolkit_def_entries def out_library out_entries)
  file(STRINGS "${def}" lines)
  set(library "")
  set(entries "")
  set(in_exports FALSE)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE ";.*$" "" line "${line}")
    string(STRIP "${line}" line)
    if(line STREQUAL "")
      continue()
    elseif(line MATCHES "^LIBRARY[ \t]+\"?([^ \t\"]+)")
      set(library "${CMAKE_MATCH_1}")
    elseif(line STREQUAL "EXPORTS")
      set(in_exports TRUE)
    elseif(in_exports)
      if(NOT line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)")
        message(FATAL_ERROR "${def}: cannot read export line '${line}'")
      endif()
      set(name "${CMAKE_MATCH_1}")
      set(ordinal "")
      if(line MATCHES "[ \t]@([0-9]+)")
        set(ordinal "${CMAKE_MATCH_1}")
      endif()
      set(flags "")
      if(line MATCHES "[ \t]NONAME")
        set(flags "NONAME")
      endif()
      list(APPEND entries "${name}|${ordinal}|${flags}")
    endif()
  endforeach()
  set(${out_library} "${library}" PARENT_SCOPE)
  set(${out_entries} "${entries}" PARENT_SCOPE)
endfunction()

function(toolkit_win32_exports target def header)
  _toolkit_def_entries("${def}" library entries)
  _toolkit_stack_bytes("${header}" sizes)
  set(body "LIBRARY ${library}\nEXPORTS\n")
  set(decorated "")
  foreach(entry IN LISTS entries)
    string(REPLACE "|" ";" fields "${entry}")
    list(GET fields 0 name)
    list(GET fields 1 ordinal)
    set(bytes "")
    foreach(size IN LISTS sizes)
      if(size MATCHES "^${name}=([0-9]+)$")
        set(bytes "${CMAKE_MATCH_1}")
      endif()
    endforeach()
    if(bytes STREQUAL "")
      message(FATAL_ERROR "${def}: ${name} is not declared with TOOLKIT_CALL in ${header}")
    endif()
    set(line "    ${name}@${bytes}")
    if(NOT ordinal STREQUAL "")
      string(APPEND line " @${ordinal}")
    endif()
    string(APPEND body "${line}\n")
    list(APPEND decorated "${name}@${bytes}|${ordinal}")
  endforeach()

  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_stdcall.def")
  file(WRITE "${out}.tmp" "; Generated from ${def}: the exports under their __stdcall symbols.\n${body}")
  configure_file("${out}.tmp" "${out}" COPYONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${def}" "${header}")
  set_property(GLOBAL PROPERTY TOOLKIT_EXPORTS_${target} "${decorated}")
  set_property(GLOBAL PROPERTY TOOLKIT_LIBRARY_${target} "${library}")

  target_sources(${target} PRIVATE "${out}")
  target_link_options(${target} PRIVATE -Wl,--kill-at)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_DLLTOOL} -k -d "${out}" -D "$<TARGET_FILE_NAME:${target}>"
            -l "$<TARGET_LINKER_FILE:${target}>"
    COMMENT "Import library of ${library} with undecorated import names"
    VERBATIM)
endfunction()

# Links <target> against <dll target> through an import library that holds only the given
# ordinals, without names, so that the loader binds them by ordinal and nothing else of the DLL
# can be used by accident.
function(toolkit_win32_ordinal_imports target dll)
  get_property(decorated GLOBAL PROPERTY TOOLKIT_EXPORTS_${dll})
  get_property(library GLOBAL PROPERTY TOOLKIT_LIBRARY_${dll})
  if(decorated STREQUAL "")
    message(FATAL_ERROR "toolkit_win32_exports(${dll} ...) must come before the ordinal imports of ${target}")
  endif()
  set(body "LIBRARY ${library}.dll\nEXPORTS\n")
  foreach(wanted IN LISTS ARGN)
    set(found "")
    foreach(entry IN LISTS decorated)
      string(REPLACE "|" ";" fields "${entry}")
      list(GET fields 0 symbol)
      list(GET fields 1 ordinal)
      if(ordinal STREQUAL "${wanted}")
        set(found "${symbol}")
      endif()
    endforeach()
    if(found STREQUAL "")
      message(FATAL_ERROR "${library} has no export at ordinal ${wanted}")
    endif()
    string(APPEND body "    ${found} @${wanted} NONAME\n")
  endforeach()

  set(def "${CMAKE_CURRENT_BINARY_DIR}/${dll}_ordinals.def")
  set(lib "${CMAKE_CURRENT_BINARY_DIR}/lib${dll}_ordinals.a")
  file(WRITE "${def}.tmp" "; Generated: the exports of ${library} that ${target} binds by ordinal.\n${body}")
  configure_file("${def}.tmp" "${def}" COPYONLY)
  add_custom_command(OUTPUT "${lib}"
    COMMAND ${CMAKE_DLLTOOL} -d "${def}" -l "${lib}"
    DEPENDS "${def}"
    COMMENT "Ordinal-only import library of ${library} for ${target}"
    VERBATIM)
  add_custom_target(${target}_${dll}_ordinals DEPENDS "${lib}")
  add_dependencies(${target} ${target}_${dll}_ordinals ${dll})
  target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:${dll},INTERFACE_INCLUDE_DIRECTORIES>)
  target_link_libraries(${target} PRIVATE "${lib}")
endfunction()
