# quillo_library(name SOURCES ... LIBS ...): a library whose headers are
# included by their path from the top of the tree ("platform/core/clock.hpp").
function(quillo_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
endfunction()

# quillo_test(name SOURCES ... LIBS ...): one GoogleTest program, each test
# registered with CTest.
function(quillo_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${ARG_PROPERTIES})
endfunction()

# quillo_bench(name SOURCES ... LIBS ...): one Google Benchmark program,
# named bench_<name> so ./dev bench finds it.
function(quillo_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(bench_${name} ${ARG_SOURCES})
  target_include_directories(bench_${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(bench_${name} PRIVATE ${ARG_LIBS} benchmark::benchmark_main)
endfunction()
include(GoogleTest)

# Adds every child folder of the current one that has a CMakeLists.txt, so
# new subsystems' tests, fakes and benchmarks need no edit here.
function(quillo_add_child_folders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# quillo_folder_library(name LIBS ...): a library of every .cpp file in the
# current folder (several people add files to the same subsystem).
function(quillo_folder_library name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  quillo_library(${name} SOURCES ${sources} LIBS ${ARG_LIBS})
endfunction()

# quillo_folder_test(name LIBS ...): one test program of every *_test.cpp in
# the current folder.
function(quillo_folder_test name)
  cmake_parse_arguments(ARG "" "" "LIBS;PROPERTIES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  quillo_test(${name} SOURCES ${sources} LIBS ${ARG_LIBS} PROPERTIES ${ARG_PROPERTIES})
endfunction()
