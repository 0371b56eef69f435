# Helpers that give every module the same shape: one static library per folder
# (public headers in include/, sources in src/), and one GoogleTest program per
# module made of every tests/*_test.cpp, registered with CTest.

# Warnings are errors on our own code only; third-party headers come in as
# system includes and are not affected.
# g++ 12 with optimisation reports three kinds of false alarms on this code:
# Asio's coroutine frames, which have their own allocation functions, as freed
# by a mismatched operator delete; members of a variant held in an expected as
# "maybe uninitialized" after a move; and overlapping copies inside
# std::string's own inlined insert at -O2.
function(veska_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-mismatched-new-delete -Wno-maybe-uninitialized -Wno-restrict)
  endif()
endfunction()

# A Windows program with a window of its own and no console (the client and
# its stand-in in tests): however Windows starts it (a shortcut, the Run key,
# a jump-list task, a toast, another program without a console), it gets no
# console window, and it writes to the standard handles its starter passed.
# Its entry stays the console one (mainCRTStartup, calling wmain), so the C
# runtime still counts it a console program and writes a failed check to
# standard error: the windowed entry shows a message box that waits for a click.
function(veska_windowed_program target)
  target_link_options(${target} PRIVATE -municode -Wl,--subsystem,windows -Wl,-e,mainCRTStartup)
endfunction()

# Large libraries whose sources share heavy headers compile as unity builds
# (veska_module's UNITY_BATCH): the sources of one folder are included a few at
# a time into one generated source, so the shared headers (or the library's
# precompiled header, which takes seconds to load) are read once per batch
# instead of once per source. Batches never cross a folder, so a new source
# reshuffles only its own folder's batches. A source's names at namespace
# scope, also those of its anonymous namespace, must then differ from those of
# the other sources of its folder; a helper two sources share lives in one
# place (a folder's own header), not copied under the same name. Sources with
# their own compile definitions compile alone (CMake keeps them out), and so do
# sources marked SKIP_UNITY_BUILD_INCLUSION before the library is made (those
# whose system headers define macros that would rename the names of the
# sources after them).
option(VESKA_UNITY_LIBRARIES "Compile the large libraries' sources a folder's batch at a time" ON)
# A check after adding sources: -DVESKA_UNITY_WHOLE_FOLDERS=ON compiles each
# folder as one batch, so every clash a later reshuffle could bring shows now.
option(VESKA_UNITY_WHOLE_FOLDERS "Compile each folder of a unity library as one batch (a naming check)" OFF)

# A tree that is built once and thrown away (scripts/test's Windows cross
# build, which nobody rebuilds a source at a time) sets
# VESKA_UNITY_ONE_SHOT_BATCH: then a unity library's sources are batched across
# its folders, this many at a time in path order. Each batch of the client's
# library spends about 3 s loading its precompiled header before its first
# source, and many of its folders hold one to four sources: across folders it
# compiles in a third of the batches. Names at namespace scope must then
# differ across the library's folders too.
set(VESKA_UNITY_ONE_SHOT_BATCH 0 CACHE STRING
    "Sources per unity batch across a library's folders (0: batches stay within a folder)")

# veska_unity_one_shot_batches(<target> <sources>...): the sources (absolute,
# each one that may join a batch), VESKA_UNITY_ONE_SHOT_BATCH at a time in path
# order (as few batches as it takes, of even sizes).
function(veska_unity_one_shot_batches target)
  set(sources ${ARGN})
  list(SORT sources)
  list(LENGTH sources count)
  if(count EQUAL 0)
    return()
  endif()
  math(EXPR batches "(${count} + ${VESKA_UNITY_ONE_SHOT_BATCH} - 1) / ${VESKA_UNITY_ONE_SHOT_BATCH}")
  string(MAKE_C_IDENTIFIER "${target}" name)
  set(index 0)
  foreach(source IN LISTS sources)
    math(EXPR batch "${index} * ${batches} / ${count}")
    set_source_files_properties("${source}" PROPERTIES UNITY_GROUP "${name}_${batch}")
    math(EXPR index "${index} + 1")
  endforeach()
  veska_unity_group_flags(${target})
endfunction()

# veska_unity_batches(<target> <size> <sources>...): the sources of each folder
# split into as few batches of at most <size> as it takes, of even sizes.
function(veska_unity_batches target size)
  if(NOT VESKA_UNITY_LIBRARIES)
    return()
  endif()
  set(sources "")
  foreach(source IN ITEMS ${ARGN})
    get_filename_component(source "${source}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    get_source_file_property(alone "${source}" SKIP_UNITY_BUILD_INCLUSION)
    if(NOT alone)
      list(APPEND sources "${source}")
    endif()
  endforeach()
  if(VESKA_UNITY_ONE_SHOT_BATCH GREATER 0 AND NOT VESKA_UNITY_WHOLE_FOLDERS)
    veska_unity_one_shot_batches(${target} ${sources})
    return()
  endif()
  if(VESKA_UNITY_WHOLE_FOLDERS)
    list(LENGTH sources size)
  endif()
  set(folders "")
  foreach(source IN LISTS sources)
    get_filename_component(folder "${source}" DIRECTORY)
    list(APPEND folders "${folder}")
  endforeach()
  list(REMOVE_DUPLICATES folders)
  foreach(folder IN LISTS folders)
    set(members "")
    foreach(source IN LISTS sources)
      get_filename_component(source_folder "${source}" DIRECTORY)
      if(source_folder STREQUAL folder)
        list(APPEND members "${source}")
      endif()
    endforeach()
    list(LENGTH members count)
    math(EXPR batches "(${count} + ${size} - 1) / ${size}")
    file(RELATIVE_PATH name "${CMAKE_CURRENT_SOURCE_DIR}" "${folder}")
    string(MAKE_C_IDENTIFIER "${name}" name)
    set(index 0)
    foreach(source IN LISTS members)
      math(EXPR batch "${index} * ${batches} / ${count}")
      set_source_files_properties("${source}" PROPERTIES UNITY_GROUP "${name}_${batch}")
      math(EXPR index "${index} + 1")
    endforeach()
  endforeach()
  veska_unity_group_flags(${target})
endfunction()

# The properties of a library compiled in UNITY_GROUP batches.
function(veska_unity_group_flags target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  # g++ takes the included sources for headers and reports a class or a
  # coroutine frame that holds a type of a source's anonymous namespace
  # (-Wsubobject-linkage), a warning meant for headers included from several
  # sources.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# veska_module(<name> [INTERFACE] [UNITY_BATCH <size>] [PUBLIC_DEPS ...] [PRIVATE_DEPS ...] [TEST_DEPS ...]
#              [TEST_HEADERS ...] [TEST_UNITY_BATCH <size>] [TEST_SERIAL ...] [NOT_ON_WINDOWS ...]
#              [WINDOWS_TESTS ...])
# Creates veska_<name> (alias veska::<name>) from <folder>/src/*.cpp and, when
# tests are enabled, veska_<name>_tests from <folder>/tests/*_test.cpp
# (UNITY_BATCH: see veska_unity_batches; TEST_HEADERS, TEST_UNITY_BATCH and
# TEST_SERIAL: see veska_test_program's HEADERS, UNITY_BATCH and SERIAL).
# NOT_ON_WINDOWS: sources and tests (relative to the folder) that the Windows
# cross build leaves out, such as a runner of a Linux-only program.
# WINDOWS_TESTS: the tests (relative to the folder) that the Windows cross
# build runs under Wine, with tests/windows/*_test.cpp, when only a few of the
# module's tests have code that differs there; without it, every test not
# left out runs there.
function(veska_module name)
  cmake_parse_arguments(ARG "INTERFACE" "UNITY_BATCH;TEST_UNITY_BATCH;TEST_SHARDS"
                        "PUBLIC_DEPS;PRIVATE_DEPS;TEST_DEPS;TEST_HEADERS;TEST_SERIAL;NOT_ON_WINDOWS;WINDOWS_TESTS"
                        ${ARGN})
  set(left_out "")
  if(VESKA_WINDOWS_CROSS)
    foreach(file IN LISTS ARG_NOT_ON_WINDOWS)
      list(APPEND left_out "${CMAKE_CURRENT_SOURCE_DIR}/${file}")
    endforeach()
  endif()
  string(REPLACE "/" "_" target_name "${name}")
  set(target veska_${target_name})

  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp")
  # A module's Windows implementations (src/windows, tests/windows) belong to
  # its own cross-build list, never to the native library.
  list(FILTER sources EXCLUDE REGEX "/src/windows/")
  if(left_out)
    list(REMOVE_ITEM sources ${left_out})
  endif()
  if(ARG_INTERFACE OR NOT sources)
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE "${CMAKE_CURRENT_SOURCE_DIR}/include")
    target_link_libraries(${target} INTERFACE ${ARG_PUBLIC_DEPS} ${ARG_PRIVATE_DEPS})
  else()
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include"
                                          PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
    target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    veska_warnings(${target})
    if(ARG_UNITY_BATCH)
      veska_unity_batches(${target} ${ARG_UNITY_BATCH} ${sources})
    endif()
    list(LENGTH sources source_count)
    if(VESKA_LIBRARY_PCH AND source_count GREATER_EQUAL 10 AND CMAKE_BUILD_TYPE STREQUAL "Check"
       AND NOT VESKA_WINDOWS_CROSS)
      veska_library_headers(${target})
    endif()
  endif()
  add_library(veska::${target_name} ALIAS ${target})

  if(VESKA_BUILD_TESTS)
    if(VESKA_WINDOWS_CROSS AND ARG_WINDOWS_TESTS)
      file(GLOB_RECURSE tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/windows/*_test.cpp")
      foreach(file IN LISTS ARG_WINDOWS_TESTS)
        list(APPEND tests "${CMAKE_CURRENT_SOURCE_DIR}/${file}")
      endforeach()
    else()
      file(GLOB_RECURSE tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp")
      list(FILTER tests EXCLUDE REGEX "/tests/windows/")
      if(left_out)
        list(REMOVE_ITEM tests ${left_out})
      endif()
    endif()
    if(tests)
      veska_test_program(${target}_tests SOURCES ${tests} DEPS ${target} ${ARG_TEST_DEPS}
                         HEADERS ${ARG_TEST_HEADERS} UNITY_BATCH ${ARG_TEST_UNITY_BATCH}
                         SERIAL ${ARG_TEST_SERIAL} SHARDS ${ARG_TEST_SHARDS})
      target_include_directories(${target}_tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src"
                                                         "${CMAKE_CURRENT_SOURCE_DIR}/tests")
    endif()
  endif()
endfunction()

# The standard headers of a large library, precompiled once per library
# instead of parsed again in each source: off by default. The test build
# compiles the libraries at the release optimisation level (see
# veska_release_optimisation), where the release build's warnings must stay
# errors; with these headers precompiled, g++ 12 no longer treats std::string's
# inlined code as system-header code and reports its bounds false alarms
# (-Wstringop-overflow in char_traits' memcpy, already in the first sources
# compiled), so a library could only have them without those warnings. At -O3
# they save 1 to 2.5 s of the 4 to 11 s a source takes; the warnings win.
# VESKA_LIBRARY_PCH=ON brings them back, without the bounds warnings, for a
# faster local build. The list leaves out <filesystem>
# and <fstream>: they bring in std::quoted, which argument-dependent lookup
# would then pick over a source's own quoted(). Not in the Windows cross build:
# there the modules it shares with the native build compile without it, which
# keeps every source including what it uses. Only standard headers go in: a
# Boost header would add its static error categories' initialisers to sources
# that never include it.
option(VESKA_LIBRARY_PCH "Precompile the standard headers of each large library (without the bounds warnings)" OFF)
function(veska_library_headers target)
  target_precompile_headers(${target} PRIVATE
    <algorithm> <array> <atomic> <chrono> <cstddef> <cstdint> <cstring> <expected> <functional> <map> <memory>
    <mutex> <optional> <set> <span> <string> <string_view> <thread> <utility> <variant> <vector>)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread)
  endif()
endfunction()

# The client's state header (the online chat screen's, and everything below
# it) precompiled for one target of the client, with the target's other heavy
# headers (EXTRA). Nearly every source of the client's library, of its window
# tests and of its benchmarks parses it: about three quarters of such a
# source's compile time (13 s against 3.3 s with it precompiled), and those
# targets are about half of a cold build. With a precompiled header g++ 12 no
# longer treats std::string's inlined code as system-header code and reports
# its known bounds false alarms (see veska_library_headers), so these targets
# compile without those three warnings, as the test programs do. The Windows
# cross build precompiles it for the client's library as well: a cold compile
# of the library there took 460 s with it (plus 26 s for the header) against
# 797 s without.
function(veska_client_state_header target)
  target_precompile_headers(${target} PRIVATE <veska/desktop/chat_preview/chat_preview.hpp> ${ARGN})
  set_property(TARGET ${target} PROPERTY VESKA_CLIENT_STATE_HEADER ON)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread)
  endif()
endfunction()

# veska_reuse_client_state_header(<target> <from>): the client's state header
# that target <from> precompiled (with veska_client_state_header) reused by
# <target>, whose compile flags must then be those of <from>: g++ rejects a
# header made with other flags loudly (-Winvalid-pch with -Werror).
function(veska_reuse_client_state_header target from)
  if(VESKA_WINDOWS_CROSS)
    return()
  endif()
  target_precompile_headers(${target} REUSE_FROM ${from})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread)
  endif()
endfunction()

# Test programs can compile as unity builds (VESKA_UNITY_TESTS, see
# veska_test_program). A file's names at namespace scope, also those in its
# anonymous namespace, must then differ from those of the other files of its
# batch; where two files share such names, one of them keeps its code in a
# namespace named after the file inside its anonymous namespace, and
# GoogleTest's namespace is written ::testing where a project namespace called
# testing is in sight. Which files share a batch follows their order, so a new
# test file can bring two others together: the compiler then reports the
# redefinition. The test programs are built this way (in the Windows cross
# build too), and the benchmark programs and the client's window-test program
# the same way.
# linux_backend's window-test programs are not: their files include Xlib, whose
# macros (None, KeyPress, Status, …) would rename the names of the files after
# them (the client's program includes such headers first in every unit).
option(VESKA_UNITY_TESTS "Compile each test and benchmark program's files eight at a time" ON)

# veska_unity_program(<target> [<size>]): the program's files compiled <size>
# (eight) at a time when VESKA_UNITY_TESTS is on.
function(veska_unity_program target)
  if(NOT VESKA_UNITY_TESTS)
    return()
  endif()
  set(size 8)
  if(ARGC GREATER 1)
    set(size ${ARGV1})
  endif()
  # A tree built once and whole (VESKA_UNITY_ONE_SHOT_BATCH) compiles its
  # programs at least sixteen files a unit: each unit reads the precompiled
  # header and GoogleTest's templates once, and the programs compile in about
  # a sixth less time.
  if(VESKA_UNITY_ONE_SHOT_BATCH GREATER 0 AND size LESS 16)
    set(size 16)
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${size})
  # A unity build includes each file into one generated source, so g++ takes
  # the files for headers and reports a coroutine frame or a class that holds
  # a type of the file's anonymous namespace (-Wsubobject-linkage), a warning
  # meant for real headers included from several sources.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# Flags every test program and the test header share, so the header fits all:
# -pthread, which some system libraries of the Linux tests add (it defines
# _REENTRANT, and g++ rejects a precompiled header made without it); and, with
# g++ 12, none of the bounds warnings: with the header precompiled it no longer
# treats std::string's code inlined into a test body as system-header code, and
# reports its known false alarms there (a moved string's copy out of bounds).
function(veska_test_flags target)
  if(NOT VESKA_WINDOWS_CROSS)
    target_compile_options(${target} PRIVATE -pthread)
  endif()
  # The test programs' own code compiles without optimisation in the test
  # build: a test body runs once and calls into the optimised libraries, and
  # -O1's code generation of GoogleTest's and the cases' templates is a
  # quarter of each unity batch (about 3.5 of 16 s). The test doubles and the
  # loopback service kit keep -O1; the cross build's programs keep it too.
  if(NOT VESKA_WINDOWS_CROSS AND CMAKE_BUILD_TYPE STREQUAL "Check")
    target_compile_options(${target} PRIVATE -O0)
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread)
    # The unity builds' -Wsubobject-linkage false alarms (see
    # veska_unity_program), on the header too so its flags stay the programs'.
    if(VESKA_UNITY_TESTS)
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
endfunction()

# The test programs share one precompiled header: GoogleTest, GoogleMock and
# the standard headers most test files include, parsed once per build instead of
# once per test file (on two cores that is minutes). It is made by its own small
# target with the test programs' flags (natively; see veska_test_headers for
# the cross build), and a program whose flags differ makes
# g++ reject it loudly (-Winvalid-pch with -Werror), never silently.
function(veska_test_pch)
  if(TARGET veska_test_pch)
    return()
  endif()
  add_library(veska_test_pch OBJECT "${PROJECT_SOURCE_DIR}/cmake/test_pch.cpp")
  veska_warnings(veska_test_pch)
  veska_test_flags(veska_test_pch)
  target_link_libraries(veska_test_pch PRIVATE GTest::gmock)
  veska_test_headers(veska_test_pch)
endfunction()

# The headers precompiled for a test program. In the Windows cross build they
# bring in <windows.h>, whose meaning depends on each program's macros (UNICODE,
# NOMINMAX), so there every test program precompiles them itself.
function(veska_test_headers target)
  target_precompile_headers(${target} PRIVATE
    <gmock/gmock.h> <gtest/gtest.h>
    <algorithm> <array> <atomic> <chrono> <cstddef> <cstdint> <cstring> <expected> <filesystem> <fstream>
    <functional> <map> <memory> <mutex> <optional> <set> <span> <string> <string_view> <thread> <utility>
    <variant> <vector>)
endfunction()


# veska_test_program(<target> SOURCES ... DEPS ... [HEADERS ...] [UNITY_BATCH <size>]): a GoogleTest
# program whose cases are discovered when CTest runs, so a cross-built program
# is never run during the build. In the Windows cross build the whole program is
# one CTest test run under Wine (one Wine process per program, not per case).
# HEADERS: heavy project headers that nearly every batch of the program parses;
# natively the program then precompiles them with the shared test headers in a
# header of its own (made once with its own flags) instead of reusing the shared
# one, so each is parsed once per program, not once per batch. Every file of the
# program then sees them, so their names must not clash with a file's own.
# UNITY_BATCH: the files compiled per unit (eight when not given).
# SERIAL: GoogleTest patterns of the cases that time real peers against the
# wall clock (calls between two sessions, the independent WebRTC peer, the
# relay server). On a machine the other tests load, their links look poor and
# the session answers as it should (two blocks a packet, the screen
# suspended), which these cases cannot tell from a fault; natively they leave
# discovery and run as one entry, <target>_serial, alone and last.
#
# SHARDS n (native only): the program's cases run as n CTest entries,
# <target>.shard_<i>, each a process that runs every n-th case (GoogleTest's
# own sharding) instead of one process per case. For a program whose start
# costs more than most of its cases (the client's: 60 ms of loading a
# hundred and eighty libraries, two thousand times) that is a third of its
# tests' CPU time; a case is then run alone with --gtest_filter.
function(veska_test_program target)
  cmake_parse_arguments(ARG "" "UNITY_BATCH;SHARDS" "SOURCES;DEPS;HEADERS;SERIAL" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  veska_warnings(${target})
  veska_test_flags(${target})
  # A test file's own code is small next to the project headers it includes:
  # compiled eight at a time, each header is parsed once per eight files (in
  # the Windows cross build too, where <windows.h> comes with most of them).
  veska_unity_program(${target} ${ARG_UNITY_BATCH})
  if(VESKA_WINDOWS_CROSS)
    veska_test_headers(${target})
  elseif(ARG_HEADERS)
    veska_test_headers(${target})
    target_precompile_headers(${target} PRIVATE ${ARG_HEADERS})
  else()
    veska_test_pch()
    target_precompile_headers(${target} REUSE_FROM veska_test_pch)
  endif()
  if(VESKA_WINDOWS_CROSS)
    target_link_libraries(${target} PRIVATE ${ARG_DEPS} veska_wine_test_main)
    veska_wine_test(${target})
  else()
    target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gmock_main)
    # A disabled test is one too long for the program's quick run: its module
    # runs it as an entry of its own (add_test with
    # --gtest_also_run_disabled_tests, a COST and a TIMEOUT), so discovery
    # leaves it out.
    set(filter "-DISABLED_*:*.DISABLED_*")
    if(ARG_SERIAL)
      list(JOIN ARG_SERIAL ":" serial)
      string(APPEND filter ":${serial}")
    endif()
    if(ARG_SHARDS)
      math(EXPR last "${ARG_SHARDS} - 1")
      foreach(index RANGE ${last})
        add_test(NAME ${target}.shard_${index} COMMAND ${target} --gtest_filter=${filter})
        set_tests_properties(${target}.shard_${index} PROPERTIES
                             ENVIRONMENT "GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${index}")
        veska_test_environment(${target}.shard_${index})
      endforeach()
    elseif(VESKA_TEST_ENVIRONMENT)
      gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                           TEST_FILTER "${filter}"
                           PROPERTIES ENVIRONMENT "${VESKA_TEST_ENVIRONMENT}")
    else()
      gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                           TEST_FILTER "${filter}")
    endif()
    if(ARG_SERIAL)
      # A cost below every other test's puts the entry last in a fresh build
      # folder, when the rest (and the Windows run beside it) have ended.
      add_test(NAME ${target}_serial COMMAND ${target} --gtest_filter=${serial})
      set_tests_properties(${target}_serial PROPERTIES RUN_SERIAL TRUE TIMEOUT 600 COST -1)
      veska_test_environment(${target}_serial)
    endif()
  endif()
endfunction()

# veska_test_environment(<test> ...): gives tests registered by hand (add_test)
# the environment every discovered test gets (VESKA_TEST_ENVIRONMENT), keeping
# what they set themselves. Call it after their own set_tests_properties.
function(veska_test_environment)
  if(VESKA_TEST_ENVIRONMENT)
    set_property(TEST ${ARGN} APPEND PROPERTY ENVIRONMENT "${VESKA_TEST_ENVIRONMENT}")
  endif()
endfunction()

# veska_xvfb_test(<target> <test name> <screen>): the window-test program
# <target> run by CTest on its own virtual display of <screen> ("1280x800"),
# given the folder its screenshots go to. Such a program runs all its window
# tests one after another as one test, mostly waiting on Xvfb and the
# software rasteriser, so its limit is the sum of theirs on a loaded
# two-core machine (900 s), not one test's. It is started among the first
# (COST; a fresh build folder has no recorded times): started last, it would
# run alone at the end of a run.
function(veska_xvfb_test target test screen)
  target_compile_definitions(${target} PRIVATE VESKA_SCREENSHOT_DIR="${CMAKE_CURRENT_BINARY_DIR}/screenshots")
  # -noreset: the server would otherwise reset whenever its last client
  # leaves (between two tests of the program), refusing connections a while.
  add_test(NAME ${test} COMMAND xvfb-run -a -s "-noreset -screen 0 ${screen}x24" $<TARGET_FILE:${target}>)
  set_tests_properties(${test} PROPERTIES TIMEOUT 900 COST 1000)
  veska_test_environment(${test})
endfunction()

# veska_benchmark(<name> SOURCES ... DEPS ...): a Google Benchmark program in
# bench/. Benchmarks are built with the rest but never run by the tests.
function(veska_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
  veska_warnings(${name})
  # Like a test program's, a benchmark file's own code is small next to the
  # headers it includes.
  veska_unity_program(${name})
endfunction()

# Every target of the folder and of its subfolders.
function(veska_collect_targets dir out)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    veska_collect_targets("${subdir}" sub_targets)
    list(APPEND targets ${sub_targets})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The native test build compiles every library and program that the release
# build has (scripts/run's, with tests and benchmarks off) with the release
# build's optimisation flags, so the optimiser's warnings are errors here and
# CI needs no second, optimised build of the same sources. The release flags
# come without -DNDEBUG: the tests check the debug-only checks. The test
# doubles that the release build compiles too (the *_testing libraries) are
# optimised as well; the test service kit, probes and helper programs of
# tests keep -O1. They are known by name (a test target missed here only
# builds slower).
# The test programs compile without optimisation (see veska_test_flags), and
# so do the window-test programs (and the precompiled header they share) and
# the benchmark programs: their own code runs once per case or is only built
# here (the benchmarks are timed in a release build, bench/README.md, whose
# optimiser checks them). Their batches spend most of their time reading the
# client's headers: -O0 saved only about a twentieth (the window tests' 154 s
# of a cold build became 145 s, the client's benchmark's 113 s 105 s).
# Called once, at the end of the top-level CMakeLists.txt.
function(veska_release_optimisation)
  if(NOT CMAKE_BUILD_TYPE STREQUAL "Check" OR VESKA_WINDOWS_CROSS)
    return()
  endif()
  string(REPLACE "-DNDEBUG" "" flags "${CMAKE_CXX_FLAGS_RELEASE}")
  separate_arguments(flags UNIX_COMMAND "${flags}")
  veska_collect_targets("${PROJECT_SOURCE_DIR}" targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|EXECUTABLE|OBJECT_LIBRARY)$")
      continue()
    endif()
    if(target MATCHES "(_tests|_bench)$|^veska_desktop_window_pch$")
      target_compile_options(${target} PRIVATE -O0)
      continue()
    endif()
    if(type STREQUAL "OBJECT_LIBRARY"
       OR target MATCHES "_probe$|^veska_testing$|^veska_fake_program$|^veska_installed_start_program$")
      continue()
    endif()
    # The client's library compiles with its state header precompiled and so
    # without the bounds warnings the release level adds (see
    # veska_client_state_header): -O3 would check next to nothing more than
    # the test build's -O1 here, at a third more time per source (a cold
    # batch of its sources 22 s at -O3, 15 s at -O1). The release build
    # (scripts/run) and the benchmarks' build keep -O3.
    get_target_property(state_header ${target} VESKA_CLIENT_STATE_HEADER)
    if(state_header)
      continue()
    endif()
    target_compile_options(${target} PRIVATE ${flags})
  endforeach()
endfunction()
