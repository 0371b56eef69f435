// The translation unit of veska_test_pch, the target that owns the precompiled
// header shared by every test program (see cmake/VeskaModule.cmake). It holds
// no code of its own.
