# The cross build for Windows: GoogleTest compiled from the sources that
# Debian's googletest package installs (there is no mingw build of it), a
# shared test main that closes every program with "N passed, N failed", and
# the Wine prefix and server that CTest runs the programs in.
#
# The libraries Debian lacks for mingw (OpenSSL, ICU and the codecs) come from
# the Windows prefix (see cmake/VeskaWindowsPrefix.cmake); without it only the
# modules that need none of them are built.

set(VESKA_GOOGLETEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH "GoogleTest sources for the cross build")
if(NOT EXISTS "${VESKA_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt")
  message(FATAL_ERROR "GoogleTest sources not found in ${VESKA_GOOGLETEST_SOURCE_DIR} (install googletest)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory("${VESKA_GOOGLETEST_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)

# With it, the host's load as BusyCores reads it under Wine (see
# testing/include/veska/testing/busy_cores.hpp).
add_library(veska_wine_test_main STATIC "${CMAKE_CURRENT_LIST_DIR}/wine_test_main.cpp"
                                        "${PROJECT_SOURCE_DIR}/testing/src/windows/wine_host_load.cpp")
target_include_directories(veska_wine_test_main PRIVATE "${PROJECT_SOURCE_DIR}/testing/include")
target_link_libraries(veska_wine_test_main PUBLIC GTest::gmock)
veska_warnings(veska_wine_test_main)

find_program(VESKA_WINESERVER NAMES wineserver wineserver-stable PATHS /usr/lib/wine)
find_program(VESKA_WINEBOOT NAMES wineboot wineboot-stable)
if(NOT VESKA_WINE OR NOT VESKA_WINESERVER)
  message(FATAL_ERROR "The Windows tests need Wine (packages wine and wine64)")
endif()

# Every test program runs in one prefix inside the build tree, against one
# persistent wineserver that the "wine_prefix" fixture starts before the first
# program and stops after the last: starting a server and loading the prefix
# per program would cost seconds each.
# Wine's DirectComposition is a stub, so windows under it present through a
# window-handle swap chain (TOVRA_DISABLE_DIRECT_COMPOSITION).
# Without its debugger (winedbg) a program that crashes or calls a function
# Wine leaves unimplemented ends at once with a failure status and Wine's
# line saying why; on the virtual display the debugger would wait on its
# crash window until the test's time ran out.
set(VESKA_WINE_PREFIX "${CMAKE_BINARY_DIR}/wine-prefix")
set(VESKA_WINE_ENVIRONMENT
    "WINEPREFIX=${VESKA_WINE_PREFIX}"
    "WINEARCH=win64"
    "WINEDEBUG=-all"
    "WINEDLLOVERRIDES=mscoree,mshtml,winedbg.exe="
    "WINESERVER=${VESKA_WINESERVER}"
    "WINE=${VESKA_WINE}"
    "TOVRA_DISABLE_DIRECT_COMPOSITION=1")
set(VESKA_WINE_RUNNER "${CMAKE_CURRENT_LIST_DIR}/wine-test.sh")

add_test(NAME wine_prefix_start COMMAND "${VESKA_WINE_RUNNER}" start)
add_test(NAME wine_prefix_stop COMMAND "${VESKA_WINE_RUNNER}" stop)
set_tests_properties(wine_prefix_start PROPERTIES FIXTURES_SETUP wine_prefix
                     ENVIRONMENT "${VESKA_WINE_ENVIRONMENT}" TIMEOUT 120)
set_tests_properties(wine_prefix_stop PROPERTIES FIXTURES_CLEANUP wine_prefix
                     ENVIRONMENT "${VESKA_WINE_ENVIRONMENT}")

# The client's whole-process runs (a Linux test program driving the Windows
# client through an X display of its own) have a prefix and server of their
# own, "wine_process_prefix": what kept them from running beside the client's
# other programs was what goes through the Wine server (the single-instance
# hand-over, the foreground, the audio defaults), so with a server apart
# scripts/test runs them beside the other waves. They carry the CTest label
# windows_process (and windows_client, as everything of the client's).
set(VESKA_WINE_PROCESS_PREFIX "${CMAKE_BINARY_DIR}/wine-prefix-process")
string(REPLACE "WINEPREFIX=${VESKA_WINE_PREFIX}" "WINEPREFIX=${VESKA_WINE_PROCESS_PREFIX}"
       VESKA_WINE_PROCESS_ENVIRONMENT "${VESKA_WINE_ENVIRONMENT}")
add_test(NAME wine_process_prefix_start COMMAND "${VESKA_WINE_RUNNER}" start)
add_test(NAME wine_process_prefix_stop COMMAND "${VESKA_WINE_RUNNER}" stop)
set_tests_properties(wine_process_prefix_start PROPERTIES FIXTURES_SETUP wine_process_prefix
                     ENVIRONMENT "${VESKA_WINE_PROCESS_ENVIRONMENT}" TIMEOUT 120
                     LABELS "windows_client;windows_process")
set_tests_properties(wine_process_prefix_stop PROPERTIES FIXTURES_CLEANUP wine_process_prefix
                     ENVIRONMENT "${VESKA_WINE_PROCESS_ENVIRONMENT}" LABELS "windows_client;windows_process")

# Registers a cross-built GoogleTest program as one CTest test run under Wine.
# The whole program is one test, so its limit is the sum of its tests' on a
# loaded two-core machine (900 s); it only stops a program that hangs.
function(veska_wine_test target)
  add_test(NAME ${target} COMMAND "${VESKA_WINE_RUNNER}" run $<TARGET_FILE:${target}>)
  set_tests_properties(${target} PROPERTIES FIXTURES_REQUIRED wine_prefix
                       ENVIRONMENT "${VESKA_WINE_ENVIRONMENT}" TIMEOUT 900)
endfunction()
