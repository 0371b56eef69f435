// The GL driver's floor for the memory benchmark: one X11 window of
// 1280 × 800 with an EGL OpenGL 4.3 core context like the client's, one
// program, one frame drawn and swapped, then idle until killed. What it holds
// resident is what any window of ours on this driver holds.

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdio>

namespace {

// Brings up one window step by step: X connection, window, EGL display, config, context and
// surface, each built on the handles before it, with exit code 1 when a checked step fails. The gl
// helper casts an entry point looked up by name to its typed pointer, and main uses it for the EGL
// extension and the shader, program and vertex array calls. Nothing is released after the frame,
// so the context, surface and program stay resident while the process sleeps.
template <typename Function>
Function gl(const char* name) {
  return reinterpret_cast<Function>(eglGetProcAddress(name));
}

}  // namespace

int main() {
  Display* const x = XOpenDisplay(nullptr);
  if (x == nullptr) return 1;
  const Window window = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1280, 800, 0, 0, 0);
  XMapWindow(x, window);
  // Waits until the X server has handled the create and map requests, so the window exists there
  // before EGL builds a surface on it.
  XSync(x, False);
  const auto platform_display = gl<PFNEGLGETPLATFORMDISPLAYEXTPROC>("eglGetPlatformDisplayEXT");
  if (platform_display == nullptr) return 1;
  EGLDisplay const display = platform_display(EGL_PLATFORM_X11_EXT, x, nullptr);
  // EGL's default client API is OpenGL ES; desktop OpenGL must be bound before eglCreateContext,
  // or the core profile request below would be made for the wrong API.
  if (eglInitialize(display, nullptr, nullptr) == EGL_FALSE || eglBindAPI(EGL_OPENGL_API) == EGL_FALSE) return 1;
  const EGLint config_attributes[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                      EGL_RED_SIZE,     8,              EGL_GREEN_SIZE,      8,
                                      EGL_BLUE_SIZE,    8,              EGL_NONE};
  EGLConfig config = nullptr;
  EGLint configs = 0;
  // eglChooseConfig also succeeds when nothing matches, so the count is checked as well.
  if (eglChooseConfig(display, config_attributes, &config, 1, &configs) == EGL_FALSE || configs < 1) return 1;
  const EGLint context_attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 3,
                                       EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                       EGL_NONE};
  EGLContext const context = eglCreateContext(display, config, EGL_NO_CONTEXT, context_attributes);
  EGLSurface const surface =
      eglCreateWindowSurface(display, config, static_cast<EGLNativeWindowType>(window), nullptr);
  if (context == EGL_NO_CONTEXT || surface == EGL_NO_SURFACE ||
      eglMakeCurrent(display, surface, surface, context) == EGL_FALSE) {
    return 1;
  }
  const auto create_shader = gl<PFNGLCREATESHADERPROC>("glCreateShader");
  const auto shader_source = gl<PFNGLSHADERSOURCEPROC>("glShaderSource");
  const auto compile_shader = gl<PFNGLCOMPILESHADERPROC>("glCompileShader");
  const auto create_program = gl<PFNGLCREATEPROGRAMPROC>("glCreateProgram");
  const auto attach_shader = gl<PFNGLATTACHSHADERPROC>("glAttachShader");
  const auto link_program = gl<PFNGLLINKPROGRAMPROC>("glLinkProgram");
  const auto use_program = gl<PFNGLUSEPROGRAMPROC>("glUseProgram");
  const auto gen_vertex_arrays = gl<PFNGLGENVERTEXARRAYSPROC>("glGenVertexArrays");
  const auto bind_vertex_array = gl<PFNGLBINDVERTEXARRAYPROC>("glBindVertexArray");
  // The corners come from gl_VertexID, with no vertex buffer. The long edge from (3, -1) to (-1,
  // 3) passes through (1, 1), so this one triangle covers the whole window.
  const char* const vertex =
      "#version 430 core\n"
      "void main() { vec2 p[3] = vec2[](vec2(-1, -1), vec2(3, -1), vec2(-1, 3));"
      " gl_Position = vec4(p[gl_VertexID], 0, 1); }";
  const char* const fragment = "#version 430 core\nout vec4 o; void main() { o = vec4(0.1, 0.2, 0.3, 1); }";
  const GLuint vertex_shader = create_shader(GL_VERTEX_SHADER);
  shader_source(vertex_shader, 1, &vertex, nullptr);
  compile_shader(vertex_shader);
  const GLuint fragment_shader = create_shader(GL_FRAGMENT_SHADER);
  shader_source(fragment_shader, 1, &fragment, nullptr);
  compile_shader(fragment_shader);
  const GLuint program = create_program();
  attach_shader(program, vertex_shader);
  attach_shader(program, fragment_shader);
  link_program(program);
  // A core profile refuses to draw with no vertex array bound, even when the shader reads no
  // attributes.
  GLuint vertex_array = 0;
  gen_vertex_arrays(1, &vertex_array);
  bind_vertex_array(vertex_array);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  use_program(program);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  eglSwapBuffers(display, surface);
  // Holds back the line below until the driver has completed the frame's commands.
  glFinish();
  std::puts("drawn");
  // Into a pipe stdout is fully buffered, and the loop below never returns to flush it at exit.
  std::fflush(stdout);
  // pause returns after a handled signal, hence the loop.
  for (;;) pause();
}
