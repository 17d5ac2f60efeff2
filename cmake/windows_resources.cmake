# Windows resources for the project's programs: a VERSIONINFO (what
# Explorer's Details tab, deployment tools' detection rules and AppLocker
# publisher rules read) and an application manifest (Windows 7 to 11,
# asInvoker: none of the programs asks for elevation by itself).
#
#   zpl_windows_resources(TARGET DESCRIPTION)
#
# DESCRIPTION becomes FileDescription and the manifest's description; the
# version is the project's. Does nothing when the target is not Windows.

set(ZPL_COMPANY "Halvora")
set(ZPL_PRODUCT "Halvora ZPL print agent")
set(ZPL_COPYRIGHT "Copyright (C) Halvora. Licensed under the Apache License, Version 2.0")
set(ZPL_WINDOWS_RESOURCES_DIR "${CMAKE_CURRENT_LIST_DIR}/windows")

function(zpl_windows_resources target description)
  if(NOT WIN32)
    return()
  endif()
  set(ZPL_RC_DESCRIPTION "${description}")
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  set(ZPL_RC_INTERNAL_NAME "${name}")
  set(ZPL_RC_FILE_NAME "${name}${CMAKE_EXECUTABLE_SUFFIX}")
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/${target}_resources")
  set(ZPL_RC_MANIFEST "${dir}/${name}.manifest")
  configure_file("${ZPL_WINDOWS_RESOURCES_DIR}/app.manifest.in" "${ZPL_RC_MANIFEST}" @ONLY)
  configure_file("${ZPL_WINDOWS_RESOURCES_DIR}/version.rc.in" "${dir}/${name}.rc" @ONLY)
  target_sources(${target} PRIVATE "${dir}/${name}.rc")
  if(MSVC)
    # Its linker would add a manifest of its own: one resource 1 only.
    target_link_options(${target} PRIVATE /MANIFEST:NO)
  endif()
  # The .rc names the manifest by path: a changed manifest rebuilds it.
  set_property(SOURCE "${dir}/${name}.rc" APPEND PROPERTY OBJECT_DEPENDS "${ZPL_RC_MANIFEST}")
endfunction()

# The event messages of a program (a .mc file), compiled with windmc into
# a message table and its header of IDs:
#
#   zpl_windows_messages(TARGET MC_FILE HEADER_LIBRARY)
#
# The table goes into TARGET's resources (resource 1, U.S. English, as the
# event source's EventMessageFile is read); the header,
# generated/platform/<name>.h, is made before HEADER_LIBRARY, whose code
# includes it. Does nothing when the target is not Windows.
function(zpl_windows_messages target mc header_library)
  if(NOT WIN32)
    return()
  endif()
  get_filename_component(name "${mc}" NAME_WE)
  set(dir "${CMAKE_BINARY_DIR}/generated/platform")
  set(header "${dir}/${name}.h")
  set(table "${dir}/MSG00409.bin")
  find_program(ZPL_WINDMC NAMES x86_64-w64-mingw32-windmc windmc REQUIRED)
  add_custom_command(
    OUTPUT "${header}" "${table}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${dir}"
    COMMAND "${ZPL_WINDMC}" -U -h "${dir}" -r "${dir}" "${mc}"
    DEPENDS "${mc}"
    COMMENT "windmc ${name}.mc"
    VERBATIM)
  set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}_resources/${name}.rc")
  file(WRITE "${rc}.in" "// The message table of ${name}.mc (windmc).\nLANGUAGE 0x9, 0x1\n1 MESSAGETABLE \"${table}\"\n")
  configure_file("${rc}.in" "${rc}" COPYONLY)
  target_sources(${target} PRIVATE "${rc}")
  set_property(SOURCE "${rc}" APPEND PROPERTY OBJECT_DEPENDS "${table}")
  # One target runs windmc; both wait for it (a custom command's output
  # named by two targets could be made twice at once).
  add_custom_target(${name}_windmc DEPENDS "${header}" "${table}")
  add_dependencies(${header_library} ${name}_windmc)
  add_dependencies(${target} ${name}_windmc)
endfunction()
