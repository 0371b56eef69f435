# Where scripts/install-deps unpacks the npm packages (fonts, icons), outside
# the source tree; the same defaults as the script.
set(VESKA_ASSET_CACHE "$ENV{HOME}/.cache/veska-assets" CACHE PATH "Where scripts/install-deps unpacks npm packages")
if(DEFINED ENV{VESKA_ASSET_CACHE})
  set(VESKA_ASSET_CACHE "$ENV{VESKA_ASSET_CACHE}" CACHE PATH "" FORCE)
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(VESKA_ASSET_CACHE "$ENV{XDG_CACHE_HOME}/veska-assets" CACHE PATH "" FORCE)
endif()
