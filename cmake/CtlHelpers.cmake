# ctl_library(NAME DEPS...): one static library per source folder; the sources are the
# folder's .cpp files.
function(ctl_library name)
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(_srcs)
    add_library(${name} STATIC ${_srcs})
  else()
    add_library(${name} INTERFACE)
  endif()
  get_target_property(_type ${name} TYPE)
  if(_type STREQUAL "INTERFACE_LIBRARY")
    target_link_libraries(${name} INTERFACE ${ARGN})
  else()
    target_link_libraries(${name} PUBLIC ${ARGN})
  endif()
endfunction()

# ctl_test(NAME SOURCES... LIBS lib...): a GoogleTest program registered with ctest.
function(ctl_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    CTL_SOURCE_DIR="${PROJECT_SOURCE_DIR}" CTL_BIN_DIR="${CTL_BIN_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "CTL_TEST_TMP=${CMAKE_BINARY_DIR}/testtmp")
endfunction()

# ctl_fuzzer(NAME SOURCE CORPUS_DIR LIBS...): with CTL_FUZZ a libFuzzer program run briefly
# on its corpus by ctest; without it the same entry point replays the corpus as a test.
function(ctl_fuzzer name source corpus)
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE ${ARGN})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  if(CTL_FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set(_work ${CMAKE_BINARY_DIR}/fuzz/${name}-corpus)
    add_test(NAME fuzz.${name}
      COMMAND ${CMAKE_COMMAND} -E env ${CMAKE_COMMAND} -DWORK=${_work} -DSEED=${corpus}
              -DFUZZER=$<TARGET_FILE:${name}> -P ${PROJECT_SOURCE_DIR}/cmake/RunFuzzer.cmake)
  else()
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/fuzz/ReplayMain.cpp)
    add_test(NAME fuzz.${name}.replay COMMAND ${name} ${corpus})
  endif()
endfunction()
