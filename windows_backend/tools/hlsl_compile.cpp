// Compiles HLSL entry points to Direct3D bytecode with the system's
// d3dcompiler_47.dll and writes them as C++ arrays into one header.
//
//   hlsl_compile.exe SOURCE HEADER NAMESPACE ENTRY:PROFILE...
//
// Every entry point of the list is compiled (all errors are printed, not only
// the first one's); the header is written only when all of them compiled, so
// a failed build leaves no half header behind. Each entry gives
// `constexpr unsigned char k_<entry>[]`.

#include <windows.h>

#include <d3dcompiler.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string narrow(const wchar_t* wide) {
  std::string out;
  for (; *wide; ++wide) out += static_cast<char>(*wide < 0x80 ? *wide : '?');
  return out;
}

// The compiler's messages, for the build log.
void print_blob(ID3DBlob* blob) {
  if (!blob) return;
  std::fwrite(blob->GetBufferPointer(), 1, blob->GetBufferSize(), stderr);
  std::fputc('\n', stderr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: hlsl_compile SOURCE HEADER NAMESPACE ENTRY:PROFILE...\n");
    return 2;
  }
  const std::wstring source_path = argv[1];
  const std::wstring header_path = argv[2];
  const std::string name_space = narrow(argv[3]);
  std::ifstream source_file(std::filesystem::path(source_path), std::ios::binary);
  const std::string source{std::istreambuf_iterator<char>(source_file), std::istreambuf_iterator<char>()};
  if (source.empty()) {
    std::fprintf(stderr, "hlsl_compile: cannot read %s\n", narrow(source_path.c_str()).c_str());
    return 1;
  }
  HMODULE compiler = LoadLibraryW(L"d3dcompiler_47.dll");
  auto compile = compiler ? reinterpret_cast<pD3DCompile>(reinterpret_cast<void*>(GetProcAddress(compiler, "D3DCompile")))
                          : nullptr;
  if (!compile) {
    std::fprintf(stderr, "hlsl_compile: d3dcompiler_47.dll has no D3DCompile\n");
    return 1;
  }
  const std::string file_name = narrow(source_path.c_str());
  std::ostringstream header;
  header << "#pragma once\n// Generated at build time by hlsl_compile from " << file_name
         << "; do not edit.\n\nnamespace " << name_space << " {\n";
  int failures = 0;
  for (int i = 4; i < argc; ++i) {
    const std::string spec = narrow(argv[i]);
    const auto colon = spec.find(':');
    if (colon == std::string::npos) {
      std::fprintf(stderr, "hlsl_compile: %s is not ENTRY:PROFILE\n", spec.c_str());
      return 2;
    }
    const std::string entry = spec.substr(0, colon);
    const std::string profile = spec.substr(colon + 1);
    ID3DBlob* code = nullptr;
    ID3DBlob* errors = nullptr;
    const HRESULT hr = compile(source.data(), source.size(), file_name.c_str(), nullptr, nullptr, entry.c_str(),
                               profile.c_str(), D3DCOMPILE_ENABLE_STRICTNESS | D3DCOMPILE_OPTIMIZATION_LEVEL3, 0,
                               &code, &errors);
    if (FAILED(hr) || !code) {
      std::fprintf(stderr, "hlsl_compile: %s (%s) failed: 0x%08lX\n", entry.c_str(), profile.c_str(),
                   static_cast<unsigned long>(hr));
      print_blob(errors);
      ++failures;
    } else {
      const auto* bytes = static_cast<const unsigned char*>(code->GetBufferPointer());
      header << "\n// " << entry << " (" << profile << ")\ninline constexpr unsigned char k_" << entry << "[] = {";
      for (SIZE_T b = 0; b < code->GetBufferSize(); ++b) header << (b % 16 == 0 ? "\n    " : " ") << int{bytes[b]} << ",";
      header << "\n};\n";
    }
    if (code) code->Release();
    if (errors) errors->Release();
  }
  if (failures) return 1;
  header << "\n}  // namespace " << name_space << "\n";
  std::ofstream out(std::filesystem::path(header_path), std::ios::binary | std::ios::trunc);
  out << header.str();
  out.close();
  if (!out) {
    std::fprintf(stderr, "hlsl_compile: cannot write %s\n", narrow(header_path.c_str()).c_str());
    return 1;
  }
  return 0;
}
