# Sources with POSIX-only code: the Windows build takes the files of the folder's win32/
# in their place.
set(CTL_POSIX_ONLY_SOURCES SerialPort Socket DataProtection Folders PosixSystem SimServer)

# Tests that drive pseudo-terminals, POSIX processes or the POSIX system of the uninstaller;
# the Windows build leaves them out.
set(CTL_POSIX_ONLY_TESTS
  CtllibSafetyTest LibraryTextTest CliTest SerialTest TypesCliTest HostileFilesTest SimCliTest
  SimFramingTest SimIntegrationTest SimOptionsCliTest SimQueueTest SimSecretsTest
  SimWriteRecordEngineTest ProgramSettingsTest PosixSystemTest EngineTest StartupTest)

# ctl_library(NAME DEPS...): one static library per source folder; the sources are the
# folder's .cpp files (and on Windows those of its win32/ folder).
function(ctl_library name)
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(WIN32)
    list(JOIN CTL_POSIX_ONLY_SOURCES "|" _posix)
    list(FILTER _srcs EXCLUDE REGEX "/(${_posix})\\.cpp$")
    file(GLOB _win CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/win32/*.cpp)
    list(APPEND _srcs ${_win})
  endif()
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
  if(WIN32)
    # Tests that drive pseudo-terminals or POSIX processes stay with the Linux build.
    list(JOIN CTL_POSIX_ONLY_TESTS "|" _posix)
    list(FILTER T_SOURCES EXCLUDE REGEX "/(${_posix})\\.cpp$")
  endif()
  add_executable(${name} ${T_SOURCES} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    CTL_SOURCE_DIR="${PROJECT_SOURCE_DIR}" CTL_BIN_DIR="${CTL_BIN_DIR}")
  if(CMAKE_CROSSCOMPILING)
    # Listed under Wine when ctest runs, not at every link.
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 DISCOVERY_MODE PRE_TEST
      PROPERTIES ENVIRONMENT "CTL_TEST_TMP=${CMAKE_BINARY_DIR}/testtmp")
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "CTL_TEST_TMP=${CMAKE_BINARY_DIR}/testtmp")
  endif()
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
