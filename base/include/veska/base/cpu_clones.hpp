#pragma once

// VESKA_AVX2_CLONES before a function's definition gives it an AVX2 copy
// beside the default one, the processor's choosing when the program loads.
// That choice is the loader's (an ELF ifunc), which Windows has not: there
// the function keeps its default copy only.
#if defined(__ELF__)
#define VESKA_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define VESKA_AVX2_CLONES
#endif
