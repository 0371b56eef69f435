// The translation unit of veska_desktop_window_pch, the target that owns the
// precompiled header the client's window test programs and benchmarks share
// (see apps/desktop/CMakeLists.txt). It holds no code of its own.
