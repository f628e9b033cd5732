# tavmir_add_test(NAME SOURCES files... LIBS libs...)
# One GoogleTest executable; its cases are listed for CTest at test time.
function(tavmir_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    TAVMIR_BUILD_DIR="${CMAKE_BINARY_DIR}"
    TAVMIR_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    TAVMIR_TEST_OUTPUT_DIR="${TAVMIR_TEST_OUTPUT_DIR}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
endfunction()
