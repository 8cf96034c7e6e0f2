# One interface target carries the warnings and defines every Korvel target shares.
add_library(korvel_common INTERFACE)
target_compile_features(korvel_common INTERFACE cxx_std_20)
target_compile_options(korvel_common INTERFACE
  $<$<CXX_COMPILER_ID:GNU,Clang>:-Wall -Wextra -pedantic -Wnon-virtual-dtor -Wshadow=local>
  $<$<CXX_COMPILER_ID:MSVC>:/W4 /utf-8>)
target_compile_definitions(korvel_common INTERFACE
  QT_NO_CONTEXTLESS_CONNECT
  QT_NO_NARROWING_CONVERSIONS_IN_CONNECT)

# Adds a library module:
#   korvel_add_module(core SOURCES a.cpp b.cpp DEPS x y PRIVATE_DEPS z)
# DEPS are what the module's headers use, so its users get them too; PRIVATE_DEPS only its .cpp
# files (fmt, OpenSSL, libcurl), so no other module can come to lean on them unnoticed.
function(korvel_add_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(korvel_${name} STATIC ${M_SOURCES})
  target_include_directories(korvel_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(korvel_${name} PUBLIC korvel_common ${M_DEPS})
  if(M_PRIVATE_DEPS)
    target_link_libraries(korvel_${name} PRIVATE ${M_PRIVATE_DEPS})
  endif()
endfunction()

# Adds a GoogleTest executable registered with ctest.
function(korvel_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE korvel_common ${T_DEPS} GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  if(CMAKE_CROSSCOMPILING)
    # Listed when ctest runs, through the emulator (Wine), whose first start makes its prefix.
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 300 PROPERTIES TIMEOUT 300)
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
  endif()
endfunction()
