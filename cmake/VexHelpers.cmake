# Helpers shared by the folder CMakeLists.

# vex_add_folder_library(<target> [SUBDIRS <dirs...>] DEPS <libs...>)
# One static library from every .cpp file of the calling folder and of the named subfolders
# (which only sort files; a subfolder not named is left to its own CMakeLists).
function(vex_add_folder_library target)
  cmake_parse_arguments(ARG "" "" "DEPS;SUBDIRS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(sub ${ARG_SUBDIRS})
    file(GLOB sub_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.cpp)
    list(APPEND sources ${sub_sources})
  endforeach()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
endfunction()

# vex_test_environment(<var>): what CTest gives every test program. The leak suppressions are
# compiled into each program (tests/support/TestEnvironment.cpp), so a program behaves the same
# run by hand.
function(vex_test_environment var)
  set(${var} "QT_QPA_PLATFORM=offscreen;VEX_PYDICOM_DIR=${VEX_PYDICOM_DIR}" PARENT_SCOPE)
endfunction()

# vex_add_test_folder(<name> [WHOLE_CORE] [SUBDIRS <dirs...>] DEPS <libs...>)
# One GoogleTest program from every test_*.cpp of the calling folder and of the named
# subfolders, registered with CTest one test a GoogleTest test, so that CTest runs them side by
# side and names the one that fails. A parameterised test keeps GoogleTest's own name (no printed
# parameter bytes appended). scripts/test.sh runs three tests a core; WHOLE_CORE makes each test of
# the program take a core's worth of those slots, for tests that bound how long the UI thread stalls.
function(vex_add_test_folder name)
  if(VEX_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "WHOLE_CORE" "" "DEPS;SUBDIRS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp)
  foreach(sub ${ARG_SUBDIRS})
    file(GLOB sub_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/test_*.cpp)
    list(APPEND sources ${sub_sources})
  endforeach()
  if(NOT sources)
    return()
  endif()
  add_executable(test_${name} ${sources} ${PROJECT_SOURCE_DIR}/tests/support/TestEnvironment.cpp)
  target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} vex_test_support GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(test_${name} PRIVATE
    VEX_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VEX_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures"
    VEX_PYDICOM_DIR="${VEX_PYDICOM_DIR}"
    VEX_PYTHON="${VEX_PYTHON}")
  if(VEX_LEAN_BUILD)
    # The tests' own code, thousands of expanded assertions under the sanitizers, compiles in
    # under half the time at -O0 than at -O1 and runs about as fast: the code under test keeps
    # the build's optimisation. A file whose own code computes much (a model of the pane it
    # checks) asks for -O1 through its source's COMPILE_OPTIONS, which come after these.
    target_compile_options(test_${name} PRIVATE -O0)
  endif()
  vex_test_environment(environment)
  set(slots 1)
  if(ARG_WHOLE_CORE)
    set(slots 3)
  endif()
  gtest_discover_tests(test_${name}
    NO_PRETTY_VALUES
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "${environment}" PROCESSORS ${slots})
endfunction()

# vex_add_fuzzer(<name> SOURCE <file> DEPS <libs...> [CORPUS <dir>...])
# With VEX_FUZZ a libFuzzer executable; otherwise an executable that replays every file of its
# seed folders through the same entry point, registered with CTest (runs under the sanitizers).
function(vex_add_fuzzer name)
  cmake_parse_arguments(ARG "" "SOURCE" "DEPS;CORPUS" ${ARGN})
  add_executable(fuzz_${name} ${ARG_SOURCE})
  target_link_libraries(fuzz_${name} PRIVATE ${ARG_DEPS})
  if(VEX_FUZZ)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  else()
    target_link_libraries(fuzz_${name} PRIVATE vex_fuzz_replay)
    if(VEX_LEAN_BUILD)
      # Replaying a handful of seeds needs no optimised build of the target's own code.
      target_compile_options(fuzz_${name} PRIVATE -O0)
    endif()
    if(ARG_CORPUS)
      add_test(NAME fuzz_${name}_seeds COMMAND fuzz_${name} ${ARG_CORPUS})
    endif()
  endif()
  string(REPLACE ";" "," corpus "${ARG_CORPUS}")
  set_property(GLOBAL APPEND PROPERTY VEX_FUZZERS "$<TARGET_FILE:fuzz_${name}>|${corpus}")
endfunction()
