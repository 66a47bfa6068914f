# Project-wide helpers: warnings, sanitizers and test registration.

if(TESSALY_SANITIZER STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(TESSALY_SANITIZER STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT TESSALY_SANITIZER STREQUAL "")
  message(FATAL_ERROR "TESSALY_SANITIZER must be empty, address or thread")
endif()

# Our own code builds warnings-clean; third-party headers come in as SYSTEM through imported targets.
function(tessaly_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align -Wunused
    -Woverloaded-virtual -Wformat=2 -Wimplicit-fallthrough -Werror
    # GCC 12 at -O3 reports overlapping copies inside std::string that cannot happen (its bug 105329).
    $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-restrict>)
endfunction()

# tessaly_gtest(NAME name SOURCES ... LIBS ... LABELS ... [ENV k=v ...] [TIMEOUT s] [NO_MAIN])
# One GoogleTest executable; each test case becomes a CTest test carrying the labels.
# NO_MAIN: the sources bring their own main (for set-up that must come before anything else).
function(tessaly_gtest)
  cmake_parse_arguments(T "NO_MAIN" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  if(NOT TESSALY_BUILD_TESTS)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  tessaly_warnings(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock)
  if(NOT T_NO_MAIN)
    target_link_libraries(${T_NAME} PRIVATE GTest::gtest_main)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    TEST_LIST ${T_NAME}_TESTS)
  # gtest_discover_tests flattens list-valued properties, so labels and environment are applied
  # by a second script that CTest includes after discovery, over the discovered names.
  set(props_file ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_properties.cmake)
  file(WRITE ${props_file}
    "foreach(t IN LISTS ${T_NAME}_TESTS)\n"
    "  set_tests_properties(\"\${t}\" PROPERTIES LABELS [==[${T_LABELS}]==] TIMEOUT ${T_TIMEOUT})\n")
  if(T_ENV)
    file(APPEND ${props_file} "  set_tests_properties(\"\${t}\" PROPERTIES ENVIRONMENT [==[${T_ENV}]==])\n")
  endif()
  file(APPEND ${props_file} "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${props_file})
endfunction()

# tessaly_check_exports(TARGET lib LABELS ... EXPORTS name ...)
# A test that fails unless `nm -D --defined-only` on the library lists exactly these names.
function(tessaly_check_exports)
  cmake_parse_arguments(E "" "TARGET" "LABELS;EXPORTS" ${ARGN})
  if(NOT TESSALY_BUILD_TESTS)
    return()
  endif()
  add_test(NAME ${E_TARGET}_exports
    COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:${E_TARGET}> "-DEXPECTED=${E_EXPORTS}"
      -P ${CMAKE_SOURCE_DIR}/cmake/CheckExports.cmake)
  set_tests_properties(${E_TARGET}_exports PROPERTIES LABELS "${E_LABELS}")
endfunction()
