// Keeps Mesa's GL driver loaded for the whole run of a program of the
// sanitizer build. Mesa unloads the driver when its last display goes, and
// the driver's process-lifetime blocks then come from a module that is no
// longer mapped: LeakSanitizer can only call it unknown at exit, and the
// driver-only suppressions of cmake/lsan.supp cannot name it. Loaded here
// first, with RTLD_NODELETE, the driver stays mapped; Mesa's own load and
// unload only count up and down.

#include <dlfcn.h>

namespace {

struct KeepGlDriverLoaded {
  KeepGlDriverLoaded() {
    // The software rasteriser is the driver on machines without a GPU (tests
    // run under Xvfb); a machine without it loads nothing here.
    void* driver = dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    static_cast<void>(driver);
  }
};

const KeepGlDriverLoaded keep_gl_driver_loaded;

}  // namespace
