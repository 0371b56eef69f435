# The Windows programs' resources (apps/desktop/windows/program.rc.in): the
# brand mark as icons 1 and 2, the application manifest and a version block
# with the program's version (apps/desktop's k_builtin_version_text, so the
# file and the about page say the same).
#
#   veska_windows_resources(<target> NAME <internal name> DESCRIPTION <text>)
#
# The icons are drawn once per build tree by a tool compiled for the build
# machine (librsvg and cairo, librsvg2-dev).

set(VESKA_RESOURCE_TEMPLATES "${CMAKE_CURRENT_LIST_DIR}/../apps/desktop/windows")

function(veska_windows_resources target)
  cmake_parse_arguments(ARG "" "NAME;DESCRIPTION" "" ${ARGN})
  enable_language(RC)
  set(icon_dir "${CMAKE_BINARY_DIR}/program-resources")
  set(program_icon "${icon_dir}/program.ico")
  set(tray_icon "${icon_dir}/tray.ico")
  if(NOT TARGET veska_program_icons)
    find_program(VESKA_HOST_CXX NAMES g++ c++ REQUIRED NO_CMAKE_FIND_ROOT_PATH)
    execute_process(COMMAND env -u PKG_CONFIG_LIBDIR -u PKG_CONFIG_PATH -u PKG_CONFIG_SYSROOT_DIR
                            pkg-config --cflags --libs librsvg-2.0 cairo
                    OUTPUT_VARIABLE icon_tool_flags OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE icon_tool_status)
    if(NOT icon_tool_status EQUAL 0)
      message(FATAL_ERROR "The program icon's tool needs the native librsvg and cairo (librsvg2-dev)")
    endif()
    separate_arguments(icon_tool_flags UNIX_COMMAND "${icon_tool_flags}")
    set(tool "${icon_dir}/program_icon")
    set(tool_source "${VESKA_RESOURCE_TEMPLATES}/../tools/program_icon.cpp")
    set(mark "${PROJECT_SOURCE_DIR}/ui/assets/brand/mark.svg")
    add_custom_command(
      OUTPUT "${tool}"
      COMMAND "${CMAKE_COMMAND}" -E make_directory "${icon_dir}"
      COMMAND "${VESKA_HOST_CXX}" -std=c++23 -O1 -Wall -Wextra -Werror "${tool_source}" ${icon_tool_flags} -o "${tool}"
      DEPENDS "${tool_source}"
      COMMENT "Building the program icon's tool" VERBATIM)
    # The sizes Windows asks a program's icon for (16 to 256 px: lists,
    # title bars and task bars at every scale, Explorer's large views); the
    # notification area's up to 64 px (its 16 px at 400 %).
    add_custom_command(
      OUTPUT "${program_icon}" "${tray_icon}"
      COMMAND "${tool}" "${mark}" "${program_icon}" 16 20 24 32 40 48 64 96 128 256
      COMMAND "${tool}" "${mark}" "${tray_icon}" 16 20 24 32 40 48 64
      DEPENDS "${tool}" "${mark}"
      COMMENT "Drawing the program's icons" VERBATIM)
    add_custom_target(veska_program_icons DEPENDS "${program_icon}" "${tray_icon}")
  endif()

  file(STRINGS "${PROJECT_SOURCE_DIR}/apps/desktop/include/veska/desktop/updates/release.hpp" version_line
       REGEX "k_builtin_version_text = \"[0-9]+\\.[0-9]+\\.[0-9]+\"")
  if(NOT version_line MATCHES "\"([0-9]+)\\.([0-9]+)\\.([0-9]+)\"")
    message(FATAL_ERROR "No program version (k_builtin_version_text) in apps/desktop's release.hpp")
  endif()
  set(VESKA_RESOURCE_VERSION "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${CMAKE_MATCH_3}")
  set(VESKA_RESOURCE_VERSION_DOTTED "${VESKA_RESOURCE_VERSION}.0")
  set(VESKA_RESOURCE_VERSION_COMMAS "${CMAKE_MATCH_1},${CMAKE_MATCH_2},${CMAKE_MATCH_3},0")
  set(VESKA_RESOURCE_NAME "${ARG_NAME}")
  set(VESKA_RESOURCE_IDENTITY "Veska.${ARG_NAME}")
  set(VESKA_RESOURCE_DESCRIPTION "${ARG_DESCRIPTION}")
  get_target_property(output_name ${target} OUTPUT_NAME)
  if(NOT output_name)
    set(output_name ${target})
  endif()
  set(VESKA_RESOURCE_FILENAME "${output_name}.exe")
  set(VESKA_RESOURCE_PROGRAM_ICON "${program_icon}")
  set(VESKA_RESOURCE_TRAY_ICON "${tray_icon}")
  set(resource_dir "${CMAKE_CURRENT_BINARY_DIR}/resources/${target}")
  set(VESKA_RESOURCE_MANIFEST "${resource_dir}/program.manifest")
  configure_file("${VESKA_RESOURCE_TEMPLATES}/program.manifest.in" "${VESKA_RESOURCE_MANIFEST}" @ONLY)
  configure_file("${VESKA_RESOURCE_TEMPLATES}/program.rc.in" "${resource_dir}/program.rc" @ONLY)
  target_sources(${target} PRIVATE "${resource_dir}/program.rc")
  set_source_files_properties("${resource_dir}/program.rc" PROPERTIES
                              OBJECT_DEPENDS "${program_icon};${tray_icon};${VESKA_RESOURCE_MANIFEST}")
  add_dependencies(${target} veska_program_icons)
endfunction()
