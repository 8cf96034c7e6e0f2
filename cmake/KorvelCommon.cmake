# One interface target carries the warnings and defines every Korvel target shares.
add_library(korvel_common INTERFACE)
target_compile_features(korvel_common INTERFACE cxx_std_20)
target_compile_options(korvel_common INTERFACE
  $<$<CXX_COMPILER_ID:GNU,Clang>:-Wall -Wextra -pedantic -Wnon-virtual-dtor -Wshadow=local>
  $<$<CXX_COMPILER_ID:MSVC>:/W4 /utf-8>)
# In a unity build each source is a header of its batch, and GCC then warns of every test fixture
# declared in a source's anonymous namespace; those warnings say nothing about the code.
if(CMAKE_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(korvel_common INTERFACE -Wno-subobject-linkage)
endif()
# windows.h defines min and max as macros unless told not to; in a unity batch its macros reach
# every later source of the batch, where std::min stops compiling.
target_compile_definitions(korvel_common INTERFACE
  $<$<PLATFORM_ID:Windows>:NOMINMAX>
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

# Test sources are compiled without optimisation in the optimised configurations: the code under
# test lives in the libraries and keeps the configuration's flags, while a test file's GoogleTest
# and GoogleMock expansions took twice as long to compile at -O2 for nothing a test measures.
# ThreadSanitizer's and the sanitizers' builds (Debug, their own -O flags) are left as they are.
option(KORVEL_OPTIMIZE_TESTS "Compile the test sources with the configuration's optimisation" OFF)
function(korvel_test_flags target)
  if(NOT KORVEL_OPTIMIZE_TESTS AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-O0>)
  endif()
endfunction()

# ThreadSanitizer's build (the tsan preset) builds only the tests that run more than one thread:
# the others (marked SINGLE_THREAD) cannot show a data race and are run by every other build.
option(KORVEL_THREADED_TESTS_ONLY "Build only the test suites that start threads" OFF)

# Adds a GoogleTest executable registered with ctest:
#   korvel_add_test(name SOURCES a.cpp DEPS x [SINGLE_THREAD])
function(korvel_add_test name)
  cmake_parse_arguments(T "SINGLE_THREAD" "" "SOURCES;DEPS" ${ARGN})
  if(T_SINGLE_THREAD AND KORVEL_THREADED_TESTS_ONLY)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  korvel_test_flags(${name})
  target_link_libraries(${name} PRIVATE korvel_common ${T_DEPS} GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  if(CMAKE_CROSSCOMPILING)
    # Listed when ctest runs, through the emulator (Wine), whose first start makes its prefix.
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 300 PROPERTIES TIMEOUT 300)
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
  endif()
endfunction()
