# cmake -DEXPECTED=1.2.3 -DPACKAGE_JSON=web/package.json -P package_version.cmake
# Fails unless the package's "version" is EXPECTED, the project's version.
file(READ "${PACKAGE_JSON}" package)
string(JSON version ERROR_VARIABLE failure GET "${package}" version)
if(failure)
  message(FATAL_ERROR "${PACKAGE_JSON}: no version: ${failure}")
endif()
if(NOT version STREQUAL EXPECTED)
  message(FATAL_ERROR "${PACKAGE_JSON} has version ${version}; the project's, in "
                      "CMakeLists.txt project(VERSION), is ${EXPECTED}: set the same in both")
endif()
message(STATUS "${PACKAGE_JSON}: version ${version}, as the project's")
