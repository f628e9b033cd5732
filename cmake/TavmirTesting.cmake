# tavmir_add_test(NAME SOURCES files... LIBS libs... [LABELS label] [RESOURCE_LOCK name])
# One GoogleTest executable; its cases are listed for CTest at test time.
# LABELS puts a label on every case (ctest -L <label>) and adds the
# executable to the target tavmir_tests_<label>, which builds every
# executable carrying that label. One label per executable: the discovery
# script takes the property value apart at list separators. RESOURCE_LOCK
# runs the cases one at a time with every other case holding that lock.
function(tavmir_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;RESOURCE_LOCK" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    TAVMIR_BUILD_DIR="${CMAKE_BINARY_DIR}"
    TAVMIR_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    TAVMIR_TEST_OUTPUT_DIR="${TAVMIR_TEST_OUTPUT_DIR}")
  set(label_properties)
  # The leak check at exit can crash in the sanitizer runtime when it tracks
  # the dynamic TLS of the GL driver's threads; it works without that.
  set(environment_properties)
  if(TAVMIR_SANITIZE MATCHES "address")
    set(environment_properties ENVIRONMENT "ASAN_OPTIONS=intercept_tls_get_addr=0")
  endif()
  if(T_LABELS)
    list(LENGTH T_LABELS label_count)
    if(label_count GREATER 1)
      message(FATAL_ERROR "tavmir_add_test(${name}): one label only, got ${T_LABELS}")
    endif()
    set(label_properties LABELS ${T_LABELS})
    if(NOT TARGET tavmir_tests_${T_LABELS})
      add_custom_target(tavmir_tests_${T_LABELS})
    endif()
    add_dependencies(tavmir_tests_${T_LABELS} ${name})
  endif()
  set(lock_properties)
  if(T_RESOURCE_LOCK)
    set(lock_properties RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
                       PROPERTIES ${label_properties} ${environment_properties} ${lock_properties} TIMEOUT 600)
endfunction()
