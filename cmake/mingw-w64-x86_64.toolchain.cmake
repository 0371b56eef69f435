# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (the posix thread
# model, so std::thread and std::mutex work). The runtime libraries are linked
# statically: the test programs then run under Wine without any DLL beside them.
#
#   cmake -S . -B build/test-windows -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.toolchain.cmake

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VESKA_MINGW_TRIPLE x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${VESKA_MINGW_TRIPLE}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${VESKA_MINGW_TRIPLE}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${VESKA_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VESKA_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Every build type compiles optimised. In C++23 mode g++ 12's <typeinfo>
# defines std::type_info::operator== inline, while the static libstdc++ of
# mingw-w64 holds the operator's own strong copy: an object that emits the
# inline copy out of line (unoptimised code does, at every comparison of
# typeid results) then clashes with the library's at link time. Optimised, the
# comparison is inlined and only the library's copy is left. The test programs
# keep -O1 in the cross build for the same reason (veska_test_flags).
set(CMAKE_CXX_FLAGS_DEBUG_INIT "-g -Og")

# Cross-built programs (test discovery, add_test commands) run through Wine.
find_program(VESKA_WINE NAMES wine wine-stable wine64)
if(VESKA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${VESKA_WINE}")
endif()
