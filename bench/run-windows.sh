#!/usr/bin/env bash
# The Direct3D 11 chat frame, the DirectWrite chat page and glyphs under Wine
# and their OpenGL, HarfBuzz and FreeType peers natively, back to back on the
# same cores (both on Mesa's llvmpipe), so their ratio is read
# from one run: run from the checkout's top after both builds
# (build/test and build/test-windows).
#   bench/run-windows.sh [cores, default 0-3]
set -euo pipefail
cores="${1:-0-3}"
top="$PWD"
export WINEPREFIX="$top/build/test-windows/wine-prefix" WINEARCH=win64 WINEDEBUG=-all \
  WINEDLLOVERRIDES="mscoree,mshtml,winedbg.exe=" WINESERVER=/usr/bin/wineserver WINE=/usr/bin/wine \
  TOVRA_DISABLE_DIRECT_COMPOSITION=1
args=(--benchmark_repetitions=3 --benchmark_min_time=1 --benchmark_report_aggregates_only=true)
xvfb-run -a bash -c "cmake/wine-test.sh start >/dev/null && \
  taskset -c '$cores' wine build/test-windows/bench/windows_backend_bench.exe \
    --benchmark_filter='BM_D3D11ChatFrame/|BM_DWrite' ${args[*]}; status=\$?; cmake/wine-test.sh stop; exit \$status"
taskset -c "$cores" build/test/bench/linux_backend_bench --benchmark_filter='BM_RenderChatFrame/|BM_ShapeWrap(Timed)?ChatPage|BM_FreeTypeRasterize' "${args[@]}"
