# Writes the widget library's compiled-in file table: 87 SVG drawings in a
# fixed order, 82 taken from the Lucide icon package (in the cache that
# scripts/install-deps fills) in the paint forms the screens expect, and 5
# drawn here (ui/assets). Run as: cmake -DLUCIDE=<dir> -DOWN=<dir> -DOUT=<file> -P
cmake_minimum_required(VERSION 3.25)

set(entries
  icons/mic icons/mic-off icons/headphones icons/headphones-off icons/phone-off icons/video-off
  icons/settings icons/bell icons/bell-off icons/trash-2 icons/ellipsis-vertical icons/pencil icons/zap
  icons/palette icons/lock icons/monitor icons/monitor-off icons/plus icons/rail-drop icons/bubble-tail-left
  icons/bubble-tail-right icons/message-circle icons/star icons/languages icons/info icons/at-sign
  icons/file-text icons/quote icons/cake icons/check icons/check-check icons/camera icons/download
  icons/globe icons/mail icons/calendar-days icons/house icons/calendar icons/clock icons/spell-check
  icons/sparkles icons/accessibility icons/panels-top-left icons/type icons/message-square icons/server
  icons/network icons/user-plus icons/share-2 icons/test-tube icons/chevron-left icons/maximize-2
  icons/minimize-2 icons/external-link icons/qr-code icons/pin icons/heart icons/replace icons/play
  icons/pause icons/skip-back icons/skip-forward icons/hash icons/volume-2 icons/arrow-left icons/users
  icons/chevron-down icons/chevron-right icons/arrow-up icons/minus icons/square icons/copy icons/search
  icons/x icons/phone icons/video icons/menu icons/star-filled icons/bookmark icons/image
  icons/more-horizontal icons/arrow-down brand/mark brand/stack-server-mono icons/send icons/paperclip
  icons/smile)
set(own icons/rail-drop icons/bubble-tail-left icons/bubble-tail-right brand/mark brand/stack-server-mono)

# The media controls are one filled path each: Lucide's shapes with the bars
# (stroked lines or rounded rectangles there) written as filled outlines.
set(bar_back "M2 4a1 1 0 0 1 2 0v16a1 1 0 0 1-2 0z")
set(bar_forward "M20 4a1 1 0 0 1 2 0v16a1 1 0 0 1-2 0z")
set(pause_path "M6 3h3a1 1 0 0 1 1 1v16a1 1 0 0 1-1 1H6a1 1 0 0 1-1-1V4a1 1 0 0 1 1-1zM15 3h3a1 1 0 0 1 1 1v16a1 1 0 0 1-1 1h-3a1 1 0 0 1-1-1V4a1 1 0 0 1 1-1z")

function(lucide_path name out)
  file(READ "${LUCIDE}/icons/${name}.svg" text)
  string(REGEX MATCH " d=\"([^\"]*)\"" match "${text}")
  set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

set(body "")
set(count 0)
foreach(entry IN LISTS entries)
  get_filename_component(name "${entry}" NAME)
  if(entry IN_LIST own)
    file(READ "${OWN}/${entry}.svg" text)
  elseif(name STREQUAL "play")
    lucide_path(play d)
    set(text "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\"><path fill=\"currentColor\" d=\"${d}\"/></svg>")
  elseif(name STREQUAL "pause")
    set(text "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\"><path fill=\"currentColor\" d=\"${pause_path}\"/></svg>")
  elseif(name STREQUAL "skip-back" OR name STREQUAL "skip-forward")
    file(READ "${LUCIDE}/icons/${name}.svg" lucide)
    string(REGEX MATCH " d=\"(M[^\"]*z)\"" match "${lucide}")
    if(name STREQUAL "skip-back")
      set(d "${CMAKE_MATCH_1}${bar_back}")
    else()
      set(d "${bar_forward}${CMAKE_MATCH_1}")
    endif()
    set(text "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\"><path fill=\"currentColor\" d=\"${d}\"/></svg>")
  else()
    set(source "${name}")
    if(name STREQUAL "headphones-off")
      set(source "headphone-off")
    elseif(name STREQUAL "star-filled")
      set(source "star")
    endif()
    if(NOT EXISTS "${LUCIDE}/icons/${source}.svg")
      message(FATAL_ERROR "the icon package has no ${source}.svg")
    endif()
    file(READ "${LUCIDE}/icons/${source}.svg" text)
    # Drop the per-file licence comment (the package's notice ships whole) and
    # the class, and put the document on one line.
    string(REGEX REPLACE "<!--[^>]*-->" "" text "${text}")
    string(REGEX REPLACE "[ \n]*class=\"[^\"]*\"" "" text "${text}")
    string(REGEX REPLACE "\n *" " " text "${text}")
    string(REPLACE "<svg " "<svg" text "${text}")
    string(REPLACE "<svg" "<svg " text "${text}")
    string(REPLACE " >" ">" text "${text}")
    string(REPLACE " />" "/>" text "${text}")
    string(REPLACE "> <" "><" text "${text}")
    string(STRIP "${text}" text)
    if(name STREQUAL "user-plus")
      string(REPLACE " width=\"24\" height=\"24\"" "" text "${text}")
    elseif(name STREQUAL "heart")
      string(REPLACE "stroke-width=\"2\"" "stroke-width=\"1.9\"" text "${text}")
    elseif(name STREQUAL "pin")
      string(REPLACE "fill=\"none\"" "fill=\"currentColor\"" text "${text}")
      string(REPLACE "stroke-width=\"2\"" "stroke-width=\"1.5\"" text "${text}")
    elseif(name STREQUAL "star-filled")
      string(REPLACE " width=\"24\" height=\"24\"" "" text "${text}")
      string(REPLACE "fill=\"none\"" "fill=\"currentColor\"" text "${text}")
    endif()
  endif()
  string(STRIP "${text}" text)
  string(APPEND body "    {\"${entry}.svg\", R\"svg(${text})svg\"},\n")
  math(EXPR count "${count} + 1")
endforeach()
if(NOT count EQUAL 87)
  message(FATAL_ERROR "the asset table has ${count} entries, not 87")
endif()

file(READ "${LUCIDE}/LICENSE" notice)
set(content "// Generated by ui/cmake/make_asset_table.cmake from the Lucide icon package and
// ui/assets; do not edit.
#include \"asset_table.hpp\"

namespace veska::ui::detail {

const AssetFile k_asset_files[k_asset_count] = {
${body}};

const std::string_view k_icon_notice = R\"notice(${notice})notice\";

}  // namespace veska::ui::detail
")
file(WRITE "${OUT}.tmp" "${content}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
