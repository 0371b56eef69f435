# The libraries of the cross build for Windows: the prefix scripts/cross-deps
# builds (every library static, from Debian's own sources), Debian's mingw
# zlib, and the header-only Boost (Asio, Beast) and nlohmann_json of the native
# packages.
#
#   -DVESKA_CROSS_PREFIX=<the last line scripts/cross-deps prints>
#
# Without a prefix the cross build holds only the modules that need none of
# them (VESKA_WINDOWS_PREFIX is OFF).

set(VESKA_CROSS_PREFIX "" CACHE PATH "The Windows prefix built by scripts/cross-deps (its last output line)")
if(NOT VESKA_CROSS_PREFIX)
  set(VESKA_WINDOWS_PREFIX OFF)
  return()
endif()
if(NOT EXISTS "${VESKA_CROSS_PREFIX}/.stamp")
  message(FATAL_ERROR "${VESKA_CROSS_PREFIX} is not a built Windows prefix (it has no .stamp): run scripts/cross-deps")
endif()
set(VESKA_WINDOWS_PREFIX ON)

# A new prefix (a new key: another Debian upload or recipe) replaces the old
# one, which cross-deps removes: whatever the build folder found in the old
# one is forgotten, so every library is looked up again in the new.
set(old_prefix "$CACHE{VESKA_CROSS_PREFIX_FOUND_IN}")
if(NOT old_prefix STREQUAL "" AND NOT old_prefix STREQUAL VESKA_CROSS_PREFIX)
  get_cmake_property(entries CACHE_VARIABLES)
  list(REMOVE_ITEM entries VESKA_CROSS_PREFIX VESKA_CROSS_PREFIX_FOUND_IN)
  foreach(entry IN LISTS entries)
    get_property(value CACHE "${entry}" PROPERTY VALUE)
    string(FIND "${value}" "${old_prefix}" at)
    if(at GREATER_EQUAL 0 OR entry MATCHES "^__pkg_config_checked_")
      unset("${entry}" CACHE)
    endif()
  endforeach()
endif()
set(VESKA_CROSS_PREFIX_FOUND_IN "${VESKA_CROSS_PREFIX}" CACHE INTERNAL "The prefix the cached libraries were found in")

list(APPEND CMAKE_FIND_ROOT_PATH "${VESKA_CROSS_PREFIX}")
list(APPEND CMAKE_PREFIX_PATH "${VESKA_CROSS_PREFIX}")
# pkg-config reads the prefix's files only, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} "${VESKA_CROSS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(OPENSSL_USE_STATIC_LIBS TRUE)
# Debian's mingw zlib comes with a DLL too; the programs take the static one.
set(ZLIB_USE_STATIC_LIBS ON)
# ICU's headers declare its functions imported from a DLL unless told the
# library is static.
add_compile_definitions(U_STATIC_IMPLEMENTATION _WIN32_WINNT=0x0A00 WINVER=0x0A00)
# Asio's sockets and OpenSSL's entropy (bcrypt) and certificate store come from these
# system libraries; each program links them after every static library. Opus
# builds with its hardening (_FORTIFY_SOURCE), whose checked copies mingw's
# C library does not have: GCC's libssp gives them.
string(APPEND CMAKE_CXX_STANDARD_LIBRARIES " -lws2_32 -lmswsock -lcrypt32 -lbcrypt -lssp")

# The header-only libraries: a folder holding only links to their folders, so
# that no other header of the build machine (glibc's above all) is on the
# include path. Each gets a package file of its own, found by find_package as
# the native package's would be.
set(VESKA_WINDOWS_HEADERS "${CMAKE_BINARY_DIR}/windows-headers")
set(packages "${CMAKE_BINARY_DIR}/windows-packages")
file(MAKE_DIRECTORY "${VESKA_WINDOWS_HEADERS}")

# veska_header_package(<package> <version> <target> <folder>...)
function(veska_header_package package version target)
  foreach(folder IN LISTS ARGN)
    if(NOT EXISTS "/usr/include/${folder}")
      message(FATAL_ERROR "/usr/include/${folder} is missing (run scripts/install-deps)")
    endif()
    if(NOT IS_SYMLINK "${VESKA_WINDOWS_HEADERS}/${folder}")
      file(CREATE_LINK "/usr/include/${folder}" "${VESKA_WINDOWS_HEADERS}/${folder}" SYMBOLIC)
    endif()
  endforeach()
  set(dir "${packages}/${package}")
  file(WRITE "${dir}/${package}Config.cmake"
       "if(NOT TARGET ${target})\n"
       "  add_library(${target} INTERFACE IMPORTED)\n"
       "  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES \"${VESKA_WINDOWS_HEADERS}\")\n"
       "endif()\n")
  file(WRITE "${dir}/${package}ConfigVersion.cmake"
       "set(PACKAGE_VERSION ${version})\n"
       "set(PACKAGE_VERSION_COMPATIBLE FALSE)\n"
       "if(NOT PACKAGE_FIND_VERSION VERSION_GREATER PACKAGE_VERSION)\n"
       "  set(PACKAGE_VERSION_COMPATIBLE TRUE)\n"
       "endif()\n"
       "if(PACKAGE_FIND_VERSION VERSION_EQUAL PACKAGE_VERSION)\n"
       "  set(PACKAGE_VERSION_EXACT TRUE)\n"
       "endif()\n")
  set(${package}_DIR "${dir}" CACHE PATH "The header-only ${package} of the Windows build" FORCE)
endfunction()

file(STRINGS /usr/include/boost/version.hpp boost_version REGEX "^#define BOOST_VERSION [0-9]+")
string(REGEX REPLACE ".* ([0-9]+)$" "\\1" boost_version "${boost_version}")
math(EXPR boost_major "${boost_version} / 100000")
math(EXPR boost_minor "${boost_version} / 100 % 1000")
math(EXPR boost_patch "${boost_version} % 100")
veska_header_package(Boost "${boost_major}.${boost_minor}.${boost_patch}" Boost::headers boost)
set(json_version "")
foreach(header /usr/include/nlohmann/detail/abi_macros.hpp /usr/include/nlohmann/json.hpp)
  if(EXISTS "${header}" AND json_version STREQUAL "")
    file(STRINGS "${header}" json_version REGEX "^#define NLOHMANN_JSON_VERSION_(MAJOR|MINOR|PATCH) ")
  endif()
endforeach()
string(REGEX REPLACE ".*MAJOR ([0-9]+).*MINOR ([0-9]+).*PATCH ([0-9]+).*" "\\1.\\2.\\3" json_version "${json_version}")
veska_header_package(nlohmann_json "${json_version}" nlohmann_json::nlohmann_json nlohmann)

# ICU is static: its common library needs the data library beside it, which a
# shared ICU would load by itself.
find_package(ICU REQUIRED COMPONENTS uc data)
set_property(TARGET ICU::uc APPEND PROPERTY INTERFACE_LINK_LIBRARIES ICU::data)
