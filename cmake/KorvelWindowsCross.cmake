# Libraries of the Windows cross build. Debian ships no MinGW builds of them, so the header-only
# ones are taken from the build machine's headers (only their own folders are put on the include
# path, never /usr/include itself) and GoogleTest is compiled from Debian's source package.
set(KORVEL_HOST_INCLUDE_DIR /usr/include CACHE PATH
    "Where the header-only libraries (nlohmann/json, fmt) are found for the cross build")
set(KORVEL_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH
    "GoogleTest sources for the cross build (Debian package googletest)")

set(_korvel_deps_include ${CMAKE_BINARY_DIR}/cross-deps/include)
file(MAKE_DIRECTORY ${_korvel_deps_include})
foreach(_dir nlohmann fmt)
  if(NOT EXISTS ${KORVEL_HOST_INCLUDE_DIR}/${_dir})
    message(FATAL_ERROR "${KORVEL_HOST_INCLUDE_DIR}/${_dir} not found (bash scripts/setup.sh installs it)")
  endif()
  if(NOT EXISTS ${_korvel_deps_include}/${_dir})
    file(CREATE_LINK ${KORVEL_HOST_INCLUDE_DIR}/${_dir} ${_korvel_deps_include}/${_dir} SYMBOLIC)
  endif()
endforeach()

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${_korvel_deps_include})

add_library(fmt::fmt INTERFACE IMPORTED)
target_include_directories(fmt::fmt SYSTEM INTERFACE ${_korvel_deps_include})
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)

if(KORVEL_BUILD_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${KORVEL_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()
