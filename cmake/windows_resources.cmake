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
