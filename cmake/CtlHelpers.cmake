# Sources with POSIX-only code: the Windows build takes the files of the folder's win32/
# in their place.
set(CTL_POSIX_ONLY_SOURCES SerialPort Socket DataProtection Folders PosixSystem SimServer)

# Tests that drive pseudo-terminals, POSIX processes or the POSIX system of the uninstaller;
# the Windows build leaves them out.
set(CTL_POSIX_ONLY_TESTS
  CtllibSafetyTest LibraryTextTest CliTest SerialTest TypesCliTest HostileFilesTest SimCliTest
  SimFramingTest SimPtyHangUpTest SimOptionsCliTest SimQueueTest SimSecretsTest
  ProgramSettingsTest PosixSystemTest EngineTest StartupTest)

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

# ctl_uses_posix_only(FILE OUT): true when FILE or a header it includes from its own folder
# includes a system header that only POSIX systems have.
function(ctl_uses_posix_only file out)
  set(_posix_re "#include <(sys/wait|sys/socket|sys/ioctl|sys/file|poll|pty|termios|arpa/inet|netinet/[a-z]+|netdb|spawn|grp|pwd|dirent|signal)\\.h>")
  file(READ ${file} _text)
  if(_text MATCHES "${_posix_re}")
    set(${out} TRUE PARENT_SCOPE)
    return()
  endif()
  get_filename_component(_dir ${file} DIRECTORY)
  string(REGEX MATCHALL "#include \"[^\"]+\\.h\"" _locals "${_text}")
  foreach(_inc ${_locals})
    string(REGEX REPLACE "#include \"([^\"]+)\"" "\\1" _name "${_inc}")
    if(EXISTS ${_dir}/${_name})
      file(READ ${_dir}/${_name} _htext)
      if(_htext MATCHES "${_posix_re}")
        set(${out} TRUE PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# ctl_test(NAME SOURCES... LIBS lib...): a GoogleTest program registered with ctest.
function(ctl_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  if(WIN32)
    # Tests that drive pseudo-terminals or POSIX processes stay with the Linux build: those
    # listed, and any that includes (itself or through a header beside it) a POSIX-only
    # system header.
    list(JOIN CTL_POSIX_ONLY_TESTS "|" _posix)
    list(FILTER T_SOURCES EXCLUDE REGEX "/(${_posix})\\.cpp$")
    set(_kept)
    foreach(_src ${T_SOURCES})
      ctl_uses_posix_only(${_src} _uses)
      if(NOT _uses)
        list(APPEND _kept ${_src})
      endif()
    endforeach()
    set(T_SOURCES ${_kept})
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
