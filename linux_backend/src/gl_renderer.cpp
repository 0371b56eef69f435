#include "veska/linux_backend/gl_renderer.hpp"

#define GL_GLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glcorearb.h>
#include <malloc.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <string_view>
#include <thread>
#include <vector>

#include "gl_shaders.hpp"
#include "veska/base/log.hpp"
#include "veska/linux_backend/text_rendering.hpp"
#include "veska/quirn/fatal.hpp"

// After the framework's headers: Xlib's macros (None, Success) would clash.
#include <X11/Xlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xutil.h>

namespace veska::linux_backend {

namespace {

constexpr log::Logger k_log{"linux_backend::gl_renderer"};

constexpr std::uint64_t k_max_buffer_bytes = 268435456;  // 2^28
// The most a changed rectangle's rows read back for one put take (twice: as
// read and flipped): a window-sized rectangle would otherwise keep a buffer
// of twice the window's pixels for the program's life.
constexpr std::size_t k_put_band_bytes = std::size_t{256} * 1024;

struct PipelineInfo {
  const char* label;
  std::uint32_t record_size;
  std::uint32_t initial_capacity;
};

constexpr std::array<PipelineInfo, k_pipeline_count> k_pipelines{{
    {"shadow_pipeline", sizeof(quirn::ShadowInstance), 4},
    {"quad_pipeline", sizeof(quirn::QuadInstance), 64},
    {"path_rasterization_pipeline", sizeof(quirn::PathRasterizationVertex), 32},
    {"path_sprite_pipeline", sizeof(quirn::PathSpriteInstance), 4},
    {"underline_pipeline", sizeof(quirn::UnderlineInstance), 4},
    {"monochrome_sprite_pipeline", sizeof(quirn::MonochromeSpriteInstance), 512},
    {"subpixel_sprite_pipeline", sizeof(quirn::MonochromeSpriteInstance), 512},
    {"polychrome_sprite_pipeline", sizeof(quirn::PolychromeSpriteInstance), 16},
}};

GpuError error(std::string text) { return GpuError{std::move(text)}; }
GpuError in_context(const char* context, const GpuError& inner) { return {std::string(context) + ": " + inner.message}; }

std::string egl_error_text(const char* call) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s failed (EGL error 0x%04X)", call, static_cast<unsigned>(eglGetError()));
  return buf;
}

const char* gl_string(GLenum name) {
  const GLubyte* s = glGetString(name);
  return s ? reinterpret_cast<const char*>(s) : "";
}

bool is_software_renderer(std::string_view renderer) {
  return renderer.find("llvmpipe") != std::string_view::npos || renderer.find("softpipe") != std::string_view::npos ||
         renderer.find("SWR") != std::string_view::npos;
}

}  // namespace

quirn::TextShadingParams linux_text_shading_params() {
  quirn::TextShadingParams p;
  p.gamma_ratios = k_text_rendering.gamma_ratios;
  p.grayscale_enhanced_contrast = k_text_rendering.grayscale_enhanced_contrast;
  p.subpixel_enhanced_contrast = k_text_rendering.enhanced_contrast;
  p.is_bgr = k_text_rendering.bgr_pixel_geometry;
  return p;
}

// --- device ----------------------------------------------------------------

struct GlDevice::Impl {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLConfig config = nullptr;
  /// The configuration of windows with an alpha channel (a 32-bit visual),
  /// when the display has one and a context can serve both kinds.
  EGLConfig alpha_config = nullptr;
  /// The context was made without a configuration, for surfaces of both.
  bool no_config_context = false;
  EGLContext context = EGL_NO_CONTEXT;
  bool robust = false;
  /// eglSwapBuffersWithDamageKHR (or the EXT's), when the display has
  /// either: the server then copies only the changed rectangles.
  PFNEGLSWAPBUFFERSWITHDAMAGEKHRPROC swap_with_damage = nullptr;
  /// The Xlib display of a device made for X11, else null.
  Display* x_display = nullptr;
  /// The context rasterises on the CPU (llvmpipe, softpipe).
  bool software = false;

  ~Impl() {
    if (display != EGL_NO_DISPLAY) {
      eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
      eglTerminate(display);
    }
  }
};

namespace {

std::expected<std::unique_ptr<GlDevice::Impl>, GpuError> create_device(EGLenum platform, void* native_display,
                                                                       bool window_config, unsigned long visual_id,
                                                                       unsigned long alpha_visual_id = 0,
                                                                       void* egl_device = nullptr) {
  auto impl = std::make_unique<GlDevice::Impl>();
  if (egl_device && platform != EGL_PLATFORM_DEVICE_EXT) {
    // The device goes in as an attribute, which only the EGL 1.5 entry
    // point carries at pointer width.
    auto get_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYPROC>(eglGetProcAddress("eglGetPlatformDisplay"));
    if (!get_display) return std::unexpected(error("eglGetPlatformDisplay is not available"));
    const EGLAttrib attributes[] = {EGL_DEVICE_EXT, reinterpret_cast<EGLAttrib>(egl_device), EGL_NONE};
    impl->display = get_display(platform, native_display, attributes);
    if (impl->display == EGL_NO_DISPLAY) return std::unexpected(error(egl_error_text("eglGetPlatformDisplay")));
  } else {
    auto get_display =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!get_display) return std::unexpected(error("eglGetPlatformDisplayEXT is not available"));
    impl->display = get_display(platform, native_display, nullptr);
    if (impl->display == EGL_NO_DISPLAY) return std::unexpected(error(egl_error_text("eglGetPlatformDisplayEXT")));
  }
  EGLint major = 0, minor = 0;
  if (!eglInitialize(impl->display, &major, &minor)) {
    impl->display = EGL_NO_DISPLAY;
    return std::unexpected(error(egl_error_text("eglInitialize")));
  }
  if (!eglBindAPI(EGL_OPENGL_API)) return std::unexpected(error(egl_error_text("eglBindAPI")));
  if (window_config) {
    const EGLint attributes[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_RED_SIZE, 8,
                                 EGL_GREEN_SIZE,   8,              EGL_BLUE_SIZE,       8,              EGL_NONE};
    EGLint count = 0;
    EGLConfig configs[64];
    if (!eglChooseConfig(impl->display, attributes, configs, 64, &count) || count < 1) {
      return std::unexpected(error(egl_error_text("eglChooseConfig")));
    }
    // The window's visual decides which configuration its surface needs.
    impl->config = configs[0];
    bool found = false;
    bool matched_alpha = false;
    for (EGLint i = 0; i < count; ++i) {
      EGLint native = 0;
      if (!eglGetConfigAttrib(impl->display, configs[i], EGL_NATIVE_VISUAL_ID, &native)) continue;
      if (!found && static_cast<unsigned long>(native) == visual_id) {
        impl->config = configs[i];
        found = true;
      }
      EGLint alpha = 0;
      if (!matched_alpha && alpha_visual_id != 0 &&
          eglGetConfigAttrib(impl->display, configs[i], EGL_ALPHA_SIZE, &alpha) && alpha == 8) {
        // The configuration of the 32-bit visual itself is best; software
        // rasterisers tie none to it, and any with alpha fills its pixels.
        matched_alpha = static_cast<unsigned long>(native) == alpha_visual_id;
        if (matched_alpha || !impl->alpha_config) impl->alpha_config = configs[i];
      }
    }
  }
  const char* extensions = eglQueryString(impl->display, EGL_EXTENSIONS);
  // One context draws into windows of both configurations only when it was
  // made without one; otherwise windows stay opaque.
  if (impl->alpha_config) {
    impl->no_config_context = extensions && std::strstr(extensions, "EGL_KHR_no_config_context");
    if (!impl->no_config_context) impl->alpha_config = nullptr;
  }
  bool has_robustness = extensions && std::strstr(extensions, "EGL_EXT_create_context_robustness");
  // Both extensions' entry points take the same arguments.
  if (extensions && std::strstr(extensions, "EGL_KHR_swap_buffers_with_damage")) {
    impl->swap_with_damage =
        reinterpret_cast<PFNEGLSWAPBUFFERSWITHDAMAGEKHRPROC>(eglGetProcAddress("eglSwapBuffersWithDamageKHR"));
  } else if (extensions && std::strstr(extensions, "EGL_EXT_swap_buffers_with_damage")) {
    impl->swap_with_damage =
        reinterpret_cast<PFNEGLSWAPBUFFERSWITHDAMAGEKHRPROC>(eglGetProcAddress("eglSwapBuffersWithDamageEXT"));
  }
  const EGLint robust_attributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                      4,
                                      EGL_CONTEXT_MINOR_VERSION,
                                      3,
                                      EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                      EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                      EGL_CONTEXT_OPENGL_RESET_NOTIFICATION_STRATEGY_EXT,
                                      EGL_LOSE_CONTEXT_ON_RESET_EXT,
                                      EGL_NONE};
  const EGLint plain_attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 3,
                                     EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
  EGLConfig config = window_config && !impl->no_config_context ? impl->config : EGL_NO_CONFIG_KHR;
  if (has_robustness) {
    impl->context = eglCreateContext(impl->display, config, EGL_NO_CONTEXT, robust_attributes);
    impl->robust = impl->context != EGL_NO_CONTEXT;
  }
  if (impl->context == EGL_NO_CONTEXT) {
    impl->context = eglCreateContext(impl->display, config, EGL_NO_CONTEXT, plain_attributes);
  }
  if (impl->context == EGL_NO_CONTEXT) return std::unexpected(error(egl_error_text("eglCreateContext")));
  if (!eglMakeCurrent(impl->display, EGL_NO_SURFACE, EGL_NO_SURFACE, impl->context)) {
    return std::unexpected(error(egl_error_text("eglMakeCurrent")));
  }
  return impl;
}

}  // namespace

GlDevice::GlDevice(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
GlDevice::~GlDevice() = default;

std::expected<std::shared_ptr<GlDevice>, GpuError> GlDevice::create_surfaceless() {
  auto impl = create_device(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, false, 0);
  if (!impl) return std::unexpected(in_context("Creating OpenGL device", impl.error()));
  return std::shared_ptr<GlDevice>(new GlDevice(std::move(*impl)));
}

std::expected<std::shared_ptr<GlDevice>, GpuError> GlDevice::create_on_device(void* egl_device) {
  auto impl = create_device(EGL_PLATFORM_DEVICE_EXT, egl_device, false, 0);
  if (!impl) return std::unexpected(in_context("Creating OpenGL device", impl.error()));
  return std::shared_ptr<GlDevice>(new GlDevice(std::move(*impl)));
}

std::expected<std::shared_ptr<GlDevice>, GpuError> GlDevice::create_for_x11(void* x_display,
                                                                           unsigned long visual_id,
                                                                           unsigned long alpha_visual_id,
                                                                           void* egl_device) {
  auto impl = create_device(EGL_PLATFORM_X11_KHR, x_display, true, visual_id, alpha_visual_id, egl_device);
  if (impl) {
    (*impl)->x_display = static_cast<Display*>(x_display);
    (*impl)->software = is_software_renderer(gl_string(GL_RENDERER));
  }
  if (!impl) return std::unexpected(in_context("Creating OpenGL device", impl.error()));
  return std::shared_ptr<GlDevice>(new GlDevice(std::move(*impl)));
}

bool GlDevice::has_alpha_windows() const { return m_impl->alpha_config != nullptr; }

void GlDevice::make_current() const {
  eglMakeCurrent(m_impl->display, EGL_NO_SURFACE, EGL_NO_SURFACE, m_impl->context);
}

bool GlDevice::context_lost() const {
  return m_impl->robust && glGetGraphicsResetStatus() != GL_NO_ERROR;
}

GpuSpecs GlDevice::specs() const {
  GpuSpecs s;
  s.device_name = gl_string(GL_RENDERER);
  s.driver_name = gl_string(GL_VENDOR);
  s.driver_info = gl_string(GL_VERSION);
  s.is_software_emulated = is_software_renderer(s.device_name);
  return s;
}

// --- atlas textures ----------------------------------------------------------

namespace {

/// The atlas's textures as GL textures: R8 for monochrome, RGBA8 for the
/// others (polychrome pixels arrive as BGRA and are uploaded as such).
class GlAtlasTextureStore final : public quirn::AtlasTextureStore {
 public:
  ~GlAtlasTextureStore() override {
    for (auto& list : m_textures) {
      for (GLuint t : list) {
        if (t) glDeleteTextures(1, &t);
      }
    }
  }

  std::expected<void, quirn::AtlasError> create_texture(quirn::SpriteTextureId id, std::int32_t width,
                                                        std::int32_t height) override {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    GLenum internal = id.kind == quirn::SpriteTextureKind::Monochrome ? GL_R8 : GL_RGBA8;
    glTexStorage2D(GL_TEXTURE_2D, 1, internal, width, height);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    if (glGetError() != GL_NO_ERROR) {
      glDeleteTextures(1, &texture);
      return std::unexpected(quirn::AtlasError{"failed to allocate"});
    }
    auto& list = m_textures[static_cast<std::size_t>(id.kind)];
    if (list.size() <= id.index) list.resize(id.index + 1, 0);
    list[id.index] = texture;
    return {};
  }

  void upload(const quirn::SpriteTile& tile, std::span<const std::uint8_t> bytes) override {
    GLuint texture = find(tile.texture_id);
    if (!texture) return;
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    GLenum format = GL_RGBA;
    if (tile.texture_id.kind == quirn::SpriteTextureKind::Monochrome) format = GL_RED;
    if (tile.texture_id.kind == quirn::SpriteTextureKind::Polychrome) format = GL_BGRA;
    glTexSubImage2D(GL_TEXTURE_2D, 0, tile.x, tile.y, tile.width, tile.height, format, GL_UNSIGNED_BYTE, bytes.data());
  }

  void drop_texture(quirn::SpriteTextureId id) override {
    auto& list = m_textures[static_cast<std::size_t>(id.kind)];
    if (id.index < list.size() && list[id.index]) {
      glDeleteTextures(1, &list[id.index]);
      list[id.index] = 0;
    }
  }

  /// Forgets the textures of a lost context without deleting them: their
  /// names mean nothing (or something else) in a new context.
  void forget() {
    for (auto& list : m_textures) list.clear();
  }

  GLuint find(quirn::SpriteTextureId id) const {
    const auto& list = m_textures[static_cast<std::size_t>(id.kind) % 3];
    return id.index < list.size() ? list[id.index] : 0;
  }

 private:
  std::vector<GLuint> m_textures[3];
};

struct Program {
  GLuint program = 0;
  GLint viewport = -1;
  GLint batch_start = -1;
  GLint gamma = -1;
  GLint grayscale_contrast = -1;
  GLint subpixel_contrast = -1;
  GLint is_bgr = -1;
  GLint sprite = -1;
};

std::expected<GLuint, GpuError> compile(GLenum stage, const std::string& source) {
  GLuint shader = glCreateShader(stage);
  const char* text = source.c_str();
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log_text[4096] = {0};
    glGetShaderInfoLog(shader, sizeof log_text, nullptr, log_text);
    glDeleteShader(shader);
    return std::unexpected(error(std::string("compiling shader: ") + log_text));
  }
  return shader;
}

std::expected<Program, GpuError> create_program(PipelineKind kind, int variant = 2) {
  ShaderSources sources = shader_sources(kind, variant);
  auto vs = compile(GL_VERTEX_SHADER, sources.vertex);
  if (!vs) return std::unexpected(vs.error());
  auto fs = compile(GL_FRAGMENT_SHADER, sources.fragment);
  if (!fs) {
    glDeleteShader(*vs);
    return std::unexpected(fs.error());
  }
  Program p;
  p.program = glCreateProgram();
  glAttachShader(p.program, *vs);
  glAttachShader(p.program, *fs);
  glLinkProgram(p.program);
  // A shader still attached outlives its deletion with its compiled form:
  // detached, the driver frees it, and the linked program keeps what it needs.
  glDetachShader(p.program, *vs);
  glDetachShader(p.program, *fs);
  glDeleteShader(*vs);
  glDeleteShader(*fs);
  GLint ok = 0;
  glGetProgramiv(p.program, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log_text[4096] = {0};
    glGetProgramInfoLog(p.program, sizeof log_text, nullptr, log_text);
    glDeleteProgram(p.program);
    return std::unexpected(error(std::string("linking program: ") + log_text));
  }
  p.viewport = glGetUniformLocation(p.program, "u_viewport");
  p.batch_start = glGetUniformLocation(p.program, "u_batch_start");
  p.gamma = glGetUniformLocation(p.program, "u_gamma_ratios");
  p.grayscale_contrast = glGetUniformLocation(p.program, "u_grayscale_contrast");
  p.subpixel_contrast = glGetUniformLocation(p.program, "u_subpixel_contrast");
  p.is_bgr = glGetUniformLocation(p.program, "u_is_bgr");
  p.sprite = glGetUniformLocation(p.program, "t_sprite");
  return p;
}

enum class Blend : std::uint8_t { Alpha, Premultiplied, Subpixel };

void set_blend(Blend blend) {
  glEnable(GL_BLEND);
  switch (blend) {
    case Blend::Alpha:
      glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
      glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
      break;
    case Blend::Premultiplied:
      glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
      glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
      break;
    case Blend::Subpixel:
      glBlendFuncSeparate(GL_SRC1_COLOR, GL_ONE_MINUS_SRC1_COLOR, GL_ONE, GL_ZERO);
      glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
      break;
  }
}

Blend blend_of(PipelineKind kind) {
  switch (kind) {
    case PipelineKind::PathRasterization:
    case PipelineKind::PathSprite: return Blend::Premultiplied;
    case PipelineKind::SubpixelSprite: return Blend::Subpixel;
    default: return Blend::Alpha;
  }
}

}  // namespace

// --- renderer ----------------------------------------------------------------

struct GlRenderer::Impl {
  std::shared_ptr<GlDevice> device;
  quirn::TextShadingParams params;
  std::int32_t width = 1;
  std::int32_t height = 1;
  // Each pipeline's programs by the variant of its stages (see the shaders):
  // the quads' four, the shadows' pieces and general stage, the paths' solid
  // and general stages, the glyphs' stage for whole pixels (1) and the
  // filtered one; every other pipeline has only variant 2.
  static constexpr int k_variant_slots = 4;
  std::array<std::array<Program, k_variant_slots>, k_pipeline_count> programs{};
  // A program was linked during the frame being drawn: once it is drawn the
  // compiler's state goes back to the driver (see draw).
  bool linked_in_frame = false;
  // The quads as uploaded: each batch's quads grouped by the variant of the
  // quad stage they need, with the group boundaries. A batch spans several
  // draw orders, and quads of different orders may overlap (a radio ring on
  // its card), so it is cut into runs: quads of one order never overlap and
  // may be regrouped freely, and consecutive orders share a run while every
  // quad of the later ones falls in a group no earlier than any before.
  std::vector<quirn::QuadInstance> quads;
  // Groups: opaque plain rectangles (drawn without blending: with an alpha
  // of one the blend gives the source unchanged, and a software rasteriser
  // then need not read the target), then one group per variant.
  static constexpr int k_quad_groups = k_quad_variants + 1;
  using QuadGroups = std::array<std::uint32_t, k_quad_groups + 1>;
  std::vector<std::vector<QuadGroups>> quad_groups;
  // Each pipeline uploads into a ring of buffers, one after the other, so an
  // upload neither waits for the frames still drawing from the last ones nor
  // allocates fresh storage (as orphaning does, with its page faults) every
  // frame. Each buffer grows to the pipeline's capacity when next used.
  static constexpr std::size_t k_ring = 4;
  std::array<std::array<GLuint, k_ring>, k_pipeline_count> buffers{};
  std::array<std::array<std::uint32_t, k_ring>, k_pipeline_count> buffer_records{};
  std::array<std::size_t, k_pipeline_count> next_buffer{};
  std::array<GLuint, k_pipeline_count> uploaded_buffer{};
  std::array<std::uint32_t, k_pipeline_count> capacities{};
  GLuint vao = 0;
  // Six indices per rectangle into its four corners (two triangles), shared
  // by every rectangle pipeline; grows to the largest batch.
  GLuint rect_indices = 0;
  std::size_t rect_index_capacity = 0;
  GLuint target_fbo = 0, target_texture = 0;
  // The multisampled target of path batches: each batch packs the parts of
  // the frame its paths draw into its top-left corner, so what is cleared and
  // drawn is no larger than the paths; it grows to the largest packing seen
  // and never shrinks.
  GLuint msaa_fbo = 0, msaa_texture = 0;
  std::int32_t msaa_width = 0, msaa_height = 0;
  std::shared_ptr<GlAtlasTextureStore> store;
  std::shared_ptr<quirn::TextureAtlas> atlas;
  // The X window frames are presented to, and its EGL surface when frames
  // go through a swap.
  unsigned long bound_window = 0;
  EGLSurface surface = EGL_NO_SURFACE;
  /// A present found the window destroyed; nothing is presented to it again.
  bool window_gone = false;
  // Where EGL has no swap with damage, changed rectangles go to the window
  // straight, as images: its graphics context, and whether its visual holds
  // the bytes as the target reads back (B, G, R, A in memory).
  GC window_gc = nullptr;
  bool window_takes_bgra = false;
  int window_depth = 24;
  // On a software rasteriser without a swap that takes the damage, whole
  // frames go the same way as changed rectangles, and the window has no EGL
  // surface: its back buffer would be one more copy of the window's pixels
  // in memory, and the swap copies them whole through the same X requests.
  bool puts_frames = false;
  std::vector<std::uint8_t> put_rows;
  std::vector<quirn::PathRasterizationVertex> path_vertices;
  std::vector<quirn::PathSpriteInstance> path_sprites;
  struct PathRun {
    std::uint32_t start = 0, end = 0;
    int stage = 0;
  };
  std::vector<PathRun> path_runs;
  // A batch's paths in groups that share pixels, each group's pixels (in
  // the frame, and where they go in the multisampled target).
  struct PathSlot {
    std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::int32_t at_x = 0, at_y = 0;
    std::int32_t width() const { return x1 - x0; }
    std::int32_t height() const { return y1 - y0; }
  };
  std::vector<PathSlot> path_slots;
  std::vector<std::int32_t> path_slot_of;
  std::vector<std::uint32_t> path_order;
  std::vector<float> path_placements;
  std::vector<quirn::GpuBounds> path_clips;
  // The placements of the path vertices and sprites (binding 2), in a ring
  // like the pipelines' buffers, in bytes.
  std::array<GLuint, k_ring> placement_buffers{};
  std::array<std::size_t, k_ring> placement_bytes{};
  std::size_t next_placement = 0;
  // The target keeps the last frame drawn, so a frame that names it as the
  // base of its damage redraws only the damage. A new target (made, resized,
  // rebuilt) or a failed frame holds no frame.
  bool target_holds_frame = false;
  std::uint64_t drawn_serial = 0;
  quirn::ClearColor drawn_clear = quirn::ClearColor::OpaqueWhite;
  std::uint32_t opaque_clear_rgb = 0xFFFFFF;
  // What changed on the target since the window's surface last showed it:
  // nothing, some rectangles, or everything.
  enum class Unpresented : std::uint8_t { Nothing, Rectangles, Everything };
  Unpresented unpresented = Unpresented::Everything;
  std::vector<quirn::PixelRect> unpresented_rects;
  // The damage culled out of a frame, and the rectangle drawn into now.
  quirn::Scene culled;
  std::optional<quirn::PixelRect> scissor;
  std::vector<quirn::PixelRect> last_redrawn;

  ~Impl() {
    if (!device) return;  // detached: everything went with the old context
    device->make_current();
    release_targets();
    for (auto& variants : programs) {
      for (Program& p : variants) {
        if (p.program) glDeleteProgram(p.program);
      }
    }
    glDeleteBuffers(static_cast<GLsizei>(k_pipeline_count * k_ring), buffers[0].data());
    if (vao) glDeleteVertexArrays(1, &vao);
    if (rect_indices) glDeleteBuffers(1, &rect_indices);
    for (GLuint b : placement_buffers) {
      if (b) glDeleteBuffers(1, &b);
    }
    if (atlas) atlas->reset(std::make_shared<quirn::FakeAtlasTextureStore>());
    store.reset();
    if (surface != EGL_NO_SURFACE) eglDestroySurface(device->impl().display, surface);
  }

  /// Lets go of the window frames were presented to (its surface, if any,
  /// already destroyed or gone with its context): the next present binds
  /// the window again and presents whole.
  void forget_window() {
    if (window_gc && device && device->impl().x_display) XFreeGC(device->impl().x_display, window_gc);
    window_gc = nullptr;
    bound_window = 0;
    puts_frames = false;
  }

  /// Forgets every object of the context without deleting it: the context
  /// is gone (or going), and its names mean nothing in the next one.
  void forget_objects() {
    programs = {};
    buffers = {};
    buffer_records = {};
    next_buffer = {};
    uploaded_buffer = {};
    vao = 0;
    rect_indices = 0;
    rect_index_capacity = 0;
    placement_buffers = {};
    placement_bytes = {};
    next_placement = 0;
    target_fbo = target_texture = msaa_fbo = msaa_texture = 0;
    msaa_width = msaa_height = 0;
    target_holds_frame = false;
    store->forget();
  }

  /// The targets, the pipelines at their first capacities and an empty atlas
  /// on the current context.
  std::expected<void, GpuError> rebuild() {
    auto step = create_targets();
    if (step) step = create_pipelines();
    if (!step) return step;
    store = std::make_shared<GlAtlasTextureStore>();
    atlas->reset(store);
    return {};
  }

  void release_targets() {
    GLuint fbos[] = {target_fbo, msaa_fbo};
    glDeleteFramebuffers(2, fbos);
    GLuint textures[] = {target_texture, msaa_texture};
    glDeleteTextures(2, textures);
    target_fbo = msaa_fbo = target_texture = msaa_texture = 0;
    msaa_width = msaa_height = 0;
  }

  /// Makes the multisampled target at least `w` × `h`.
  std::expected<void, GpuError> ensure_msaa(std::int32_t w, std::int32_t h) {
    if (msaa_texture && w <= msaa_width && h <= msaa_height) return {};
    w = std::max(w, msaa_width);
    h = std::max(h, msaa_height);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, texture);
    glTexStorage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, 4, GL_RGBA8, w, h, GL_TRUE);
    if (!msaa_fbo) glGenFramebuffers(1, &msaa_fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, msaa_fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D_MULTISAMPLE, texture, 0);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
      glDeleteTextures(1, &texture);
      if (msaa_texture) {
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D_MULTISAMPLE, msaa_texture, 0);
      }
      return std::unexpected(error("incomplete multisampled framebuffer"));
    }
    if (msaa_texture) glDeleteTextures(1, &msaa_texture);
    msaa_texture = texture;
    msaa_width = w;
    msaa_height = h;
    return {};
  }

  std::expected<void, GpuError> create_targets() {
    target_holds_frame = false;
    unpresented = Unpresented::Everything;
    auto texture_target = [&](GLuint& fbo, GLuint& texture) {
      glGenTextures(1, &texture);
      glBindTexture(GL_TEXTURE_2D, texture);
      glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, width, height);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
      glGenFramebuffers(1, &fbo);
      glBindFramebuffer(GL_FRAMEBUFFER, fbo);
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
      return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    };
    if (!texture_target(target_fbo, target_texture)) return std::unexpected(error("incomplete framebuffer"));
    return ensure_msaa(64, 64);
  }

  std::expected<void, GpuError> create_pipelines() {
    static_assert(k_quad_variants <= k_variant_slots && k_shadow_variants <= k_variant_slots &&
                  k_path_variants <= k_variant_slots);
    // The programs are linked when first drawn: the driver keeps megabytes
    // of compiled state per program (near 2 MiB each under a software
    // rasteriser), and a screen draws only some of the sixteen.
    glGenBuffers(static_cast<GLsizei>(k_pipeline_count * k_ring), buffers[0].data());
    for (std::size_t i = 0; i < k_pipeline_count; ++i) {
      capacities[i] = k_pipelines[i].initial_capacity;
      for (std::size_t b = 0; b < k_ring; ++b) {
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffers[i][b]);
        glBufferData(GL_SHADER_STORAGE_BUFFER, static_cast<GLsizeiptr>(capacities[i]) * k_pipelines[i].record_size,
                     nullptr, GL_DYNAMIC_DRAW);
        buffer_records[i][b] = capacities[i];
      }
    }
    glGenVertexArrays(1, &vao);
    return {};
  }

  /// Grows a pipeline's buffer to hold `count` records: the smallest power of
  /// two not below the count, within 2^28 bytes. Buffers never shrink.
  std::expected<void, GpuError> ensure_capacity(PipelineKind kind, std::size_t count) {
    auto i = static_cast<std::size_t>(kind);
    if (count <= capacities[i]) return {};
    const PipelineInfo& info = k_pipelines[i];
    std::uint64_t max_records = k_max_buffer_bytes / info.record_size;
    if (count > max_records) {
      char text[160];
      std::snprintf(text, sizeof text, "%s buffer needs %llu bytes, above the maximum of %llu", info.label,
                    static_cast<unsigned long long>(count) * info.record_size,
                    static_cast<unsigned long long>(k_max_buffer_bytes));
      return std::unexpected(error(text));
    }
    std::uint64_t capacity = std::bit_ceil(static_cast<std::uint64_t>(count));
    capacity = std::min(capacity, max_records);
    k_log.debug("Updating ", info.label, " buffer size from ", capacities[i], " to ", capacity);
    // The buffer the next upload goes to grows now; the others as they come round.
    auto grown = grow_buffer(i, next_buffer[i], static_cast<std::uint32_t>(capacity));
    if (!grown) return grown;
    capacities[i] = static_cast<std::uint32_t>(capacity);
    return {};
  }

  std::expected<void, GpuError> grow_buffer(std::size_t i, std::size_t b, std::uint32_t records) {
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffers[i][b]);
    glBufferData(GL_SHADER_STORAGE_BUFFER, static_cast<GLsizeiptr>(records) * k_pipelines[i].record_size, nullptr,
                 GL_DYNAMIC_DRAW);
    if (glGetError() == GL_OUT_OF_MEMORY) {
      return std::unexpected(error(std::string(k_pipelines[i].label) + ": out of memory"));
    }
    buffer_records[i][b] = records;
    return {};
  }

  template <class T>
  std::expected<void, GpuError> upload(PipelineKind kind, std::span<const T> records) {
    if (records.empty()) return {};
    auto grown = ensure_capacity(kind, records.size());
    if (!grown) return grown;
    auto i = static_cast<std::size_t>(kind);
    std::size_t b = next_buffer[i];
    if (buffer_records[i][b] < capacities[i]) {
      auto grown = grow_buffer(i, b, capacities[i]);
      if (!grown) return grown;
    }
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffers[i][b]);
    glBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, static_cast<GLsizeiptr>(records.size_bytes()), records.data());
    uploaded_buffer[i] = buffers[i][b];
    next_buffer[i] = (b + 1) % k_ring;
    return {};
  }

  std::expected<void, GpuError> use(PipelineKind kind, std::uint32_t batch_start, int variant = 2) {
    Program& p = programs[static_cast<std::size_t>(kind)][static_cast<std::size_t>(variant)];
    if (p.program == 0) {
      auto program = create_program(kind, variant);
      linked_in_frame = true;
      if (!program) return std::unexpected(program.error());
      p = *program;
    }
    glUseProgram(p.program);
    if (kind == PipelineKind::PathRasterization) {
      glUniform2f(p.viewport, static_cast<float>(msaa_width), static_cast<float>(msaa_height));
    } else {
      glUniform2f(p.viewport, static_cast<float>(width), static_cast<float>(height));
    }
    if (p.batch_start >= 0) glUniform1ui(p.batch_start, batch_start);
    if (p.gamma >= 0) glUniform4fv(p.gamma, 1, params.gamma_ratios.data());
    if (p.grayscale_contrast >= 0) glUniform1f(p.grayscale_contrast, params.grayscale_enhanced_contrast);
    if (p.subpixel_contrast >= 0) glUniform1f(p.subpixel_contrast, params.subpixel_enhanced_contrast);
    if (p.is_bgr >= 0) glUniform1ui(p.is_bgr, params.is_bgr ? 1u : 0u);
    if (p.sprite >= 0) glUniform1i(p.sprite, 0);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, uploaded_buffer[static_cast<std::size_t>(kind)]);
    set_blend(blend_of(kind));
    return {};
  }

  /// Draws `count` rectangles of the bound pipeline: four corners each, whose
  /// shader finds its record and corner from the vertex index, joined into two
  /// triangles by the shared index buffer. One plain draw runs a software
  /// rasteriser's vertex stage once per batch (an instanced draw runs it per
  /// instance), and the indices let it shade each corner once.
  void draw_rectangles(std::size_t count) {
    if (count > rect_index_capacity) {
      std::size_t capacity = std::bit_ceil(std::max<std::size_t>(count, 1024));
      std::vector<std::uint32_t> indices(capacity * 6);
      for (std::size_t i = 0; i < capacity; ++i) {
        auto c = static_cast<std::uint32_t>(i * 4);
        std::uint32_t* at = &indices[i * 6];
        at[0] = c, at[1] = c + 1, at[2] = c + 2, at[3] = c + 2, at[4] = c + 1, at[5] = c + 3;
      }
      if (!rect_indices) glGenBuffers(1, &rect_indices);
      glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, rect_indices);
      glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * sizeof(std::uint32_t)),
                   indices.data(), GL_STATIC_DRAW);
      rect_index_capacity = capacity;
    }
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, rect_indices);
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(count * 6), GL_UNSIGNED_INT, nullptr);
  }

  static int quad_variant(const quirn::QuadInstance& q) {
    const quirn::GpuCorners& r = q.corner_radii;
    const quirn::GpuEdges& w = q.border_widths;
    bool shaped = r.top_left != 0 || r.top_right != 0 || r.bottom_right != 0 || r.bottom_left != 0 || w.top != 0 ||
                  w.right != 0 || w.bottom != 0 || w.left != 0;
    if (q.background.tag != 0 || (q.border_style != 0 && shaped)) return 2;
    bool bordered = w.top != 0 || w.right != 0 || w.bottom != 0 || w.left != 0 || q.border_color.a != 0;
    if (shaped && !bordered) return 3;
    return shaped ? 1 : 0;
  }

  static int quad_group_of(const quirn::QuadInstance& q) {
    int variant = quad_variant(q);
    if (variant == 0 && q.background.solid.a >= 1) return 0;
    return variant + 1;
  }

  void group_quads(const quirn::Scene& scene) {
    std::span<const quirn::QuadInstance> source = scene.quads();
    quads.assign(source.begin(), source.end());
    quad_groups.clear();
    for (const quirn::PrimitiveBatch& batch : scene.batches()) {
      if (batch.kind != quirn::PrimitiveKind::Quads || batch.end > quads.size() || batch.end <= batch.start) continue;
      std::vector<QuadGroups>& runs = quad_groups.emplace_back();
      std::uint32_t at = batch.start;
      std::uint32_t run = batch.start;
      while (run < batch.end) {
        // Grow the run order by order while regrouping keeps what overlaps in order.
        std::uint32_t end = run;
        int highest = -1;
        while (end < batch.end) {
          std::uint32_t next = end + 1;
          while (next < batch.end && source[next].order == source[end].order) ++next;
          int lowest = k_quad_groups;
          int top = -1;
          for (std::uint32_t i = end; i < next; ++i) {
            lowest = std::min(lowest, quad_group_of(source[i]));
            top = std::max(top, quad_group_of(source[i]));
          }
          if (end > run && lowest < highest) break;
          highest = std::max(highest, top);
          end = next;
        }
        QuadGroups groups{};
        groups[0] = at;
        for (int g = 0; g < k_quad_groups; ++g) {
          for (std::uint32_t i = run; i < end; ++i) {
            if (quad_group_of(source[i]) == g) quads[at++] = source[i];
          }
          groups[static_cast<std::size_t>(g) + 1] = at;
        }
        runs.push_back(groups);
        run = end;
      }
    }
  }

  std::expected<void, GpuError> draw_quads(const quirn::PrimitiveBatch& batch, std::size_t& group) {
    if (batch.end <= batch.start) return {};
    if (batch.end > capacities[static_cast<std::size_t>(PipelineKind::Quad)]) {
      return std::unexpected(error(std::string("instance range exceeds the ") +
                                   k_pipelines[static_cast<std::size_t>(PipelineKind::Quad)].label + " buffer"));
    }
    for (const QuadGroups& groups : quad_groups[group++]) {
      for (int g = 0; g < k_quad_groups; ++g) {
        std::uint32_t start = groups[static_cast<std::size_t>(g)], end = groups[static_cast<std::size_t>(g) + 1];
        if (end <= start) continue;
        if (auto used = use(PipelineKind::Quad, start, std::max(g - 1, 0)); !used) return used;
        if (g == 0) glDisable(GL_BLEND);
        draw_rectangles(end - start);
      }
    }
    return {};
  }

  /// Whether every sprite sits on whole pixels at its tile's size, untransformed:
  /// then each pixel centre is a texel centre and filtering changes nothing.
  static bool on_whole_pixels(std::span<const quirn::MonochromeSpriteInstance> sprites) {
    constexpr quirn::GpuTransform identity{};
    for (const quirn::MonochromeSpriteInstance& s : sprites) {
      const quirn::GpuTransform& t = s.transformation;
      if (t.rotation_scale[0] != identity.rotation_scale[0] || t.rotation_scale[1] != identity.rotation_scale[1] ||
          t.rotation_scale[2] != identity.rotation_scale[2] || t.rotation_scale[3] != identity.rotation_scale[3] ||
          t.translation[0] != 0 || t.translation[1] != 0) {
        return false;
      }
      if (s.bounds.x != std::floor(s.bounds.x) || s.bounds.y != std::floor(s.bounds.y) ||
          s.bounds.width != static_cast<float>(s.tile.width) || s.bounds.height != static_cast<float>(s.tile.height)) {
        return false;
      }
    }
    return true;
  }

  /// Draws a batch of shadows: runs of blurred outer shadows in pieces, one
  /// draw per kind of piece (see the shader), the others whole. The pieces of
  /// a run's shadows are drawn out of the run's order, so a run only grows by
  /// a shadow that overlaps no shadow of another colour in it (shadows of one
  /// colour give the same blend in either order).
  std::expected<void, GpuError> draw_shadows(const quirn::Scene& scene, const quirn::PrimitiveBatch& batch) {
    if (batch.end <= batch.start) return {};
    if (batch.end > capacities[static_cast<std::size_t>(PipelineKind::Shadow)]) {
      return std::unexpected(error(std::string("instance range exceeds the ") +
                                   k_pipelines[static_cast<std::size_t>(PipelineKind::Shadow)].label + " buffer"));
    }
    std::span<const quirn::ShadowInstance> shadows = scene.shadows();
    // Pieces need the shadow's straight part at least 3·sqrt(2)·sigma wide
    // (the shader's `k_saturated`).
    auto in_pieces = [](const quirn::ShadowInstance& s) {
      const quirn::GpuCorners& r = s.corner_radii;
      float radius = std::max({r.top_left, r.top_right, r.bottom_right, r.bottom_left});
      return s.blur_radius > 0 && s.inset == 0 &&
             s.bounds.width / 2 - radius >= 3 * std::numbers::sqrt2_v<float> * s.blur_radius;
    };
    auto same_colour = [](const quirn::GpuColor& a, const quirn::GpuColor& b) {
      return a.h == b.h && a.s == b.s && a.l == b.l && a.a == b.a;
    };
    auto overlap = [](const quirn::ShadowInstance& a, const quirn::ShadowInstance& b) {
      float ga = 3 * a.blur_radius, gb = 3 * b.blur_radius;
      return a.bounds.x - ga < b.bounds.x + b.bounds.width + gb && b.bounds.x - gb < a.bounds.x + a.bounds.width + ga &&
             a.bounds.y - ga < b.bounds.y + b.bounds.height + gb && b.bounds.y - gb < a.bounds.y + a.bounds.height + ga;
    };
    // Runs of shadows of several colours stop growing here, which bounds the
    // overlap tests.
    constexpr std::uint32_t k_mixed_run = 64;
    std::uint32_t start = batch.start;
    while (start < batch.end) {
      bool pieces = in_pieces(shadows[start]);
      bool one_colour = true;
      std::uint32_t end = start + 1;
      for (; end < batch.end && in_pieces(shadows[end]) == pieces; ++end) {
        if (!pieces) continue;
        const quirn::ShadowInstance& next = shadows[end];
        if (one_colour && same_colour(next.color, shadows[start].color)) continue;
        if (end - start >= k_mixed_run) break;
        bool clashes = false;
        for (std::uint32_t i = start; i < end && !clashes; ++i) {
          clashes = !same_colour(next.color, shadows[i].color) && overlap(next, shadows[i]);
        }
        if (clashes) break;
        one_colour = false;
      }
      std::size_t count = end - start;
      if (!pieces) {
        if (auto used = use(PipelineKind::Shadow, start, k_shadow_general); !used) return used;
        draw_rectangles(count);
      } else {
        if (auto used = use(PipelineKind::Shadow, start, k_shadow_rims); !used) return used;
        draw_rectangles(2 * count);
        if (auto used = use(PipelineKind::Shadow, start, k_shadow_middle); !used) return used;
        draw_rectangles(count);
      }
      start = end;
    }
    return {};
  }

  std::expected<void, GpuError> draw_instanced(const quirn::Scene& scene, PipelineKind kind,
                                               const quirn::PrimitiveBatch& batch) {
    if (batch.end <= batch.start) return {};
    if (batch.end > capacities[static_cast<std::size_t>(kind)]) {
      return std::unexpected(
          error(std::string("instance range exceeds the ") + k_pipelines[static_cast<std::size_t>(kind)].label + " buffer"));
    }
    bool sprite = kind == PipelineKind::MonochromeSprite || kind == PipelineKind::SubpixelSprite ||
                  kind == PipelineKind::PolychromeSprite;
    if (sprite) {
      // A batch whose texture was freed (or never existed) is skipped.
      GLuint texture = store->find(batch.texture);
      if (!texture) return {};
      glActiveTexture(GL_TEXTURE0);
      glBindTexture(GL_TEXTURE_2D, texture);
    }
    int variant = 2;
    if (kind == PipelineKind::MonochromeSprite || kind == PipelineKind::SubpixelSprite) {
      std::span<const quirn::MonochromeSpriteInstance> all =
          kind == PipelineKind::MonochromeSprite ? scene.monochrome_sprites() : scene.subpixel_sprites();
      if (batch.end <= all.size() && on_whole_pixels(all.subspan(batch.start, batch.end - batch.start))) variant = 1;
    }
    if (auto used = use(kind, batch.start, variant); !used) return used;
    draw_rectangles(batch.end - batch.start);
    return {};
  }

  // How a path is drawn: the variant of the path stage it needs, or an
  // opaque solid path of flat triangles only, whose every sample it covers
  // is its colour whatever lies below (drawn without blending, so a software
  // rasteriser need not read the target).
  static constexpr int k_opaque_path = k_path_variants;
  static int path_stage(const quirn::ScenePath& p) {
    if (p.color.tag != 0) return 1;
    if (p.color.solid.a < 1) return 0;
    const std::vector<quirn::PathVertex>& v = p.vertices;
    for (std::size_t i = 0; i + 2 < v.size(); i += 3) {
      // A curve triangle's coverage fades within it.
      if (v[i].st_position[0] != v[i + 1].st_position[0] || v[i].st_position[0] != v[i + 2].st_position[0]) return 0;
    }
    return k_opaque_path;
  }

  /// Uploads the batch's placements into the next buffer of their ring and
  /// binds it.
  std::expected<void, GpuError> upload_placements() {
    std::size_t bytes = path_placements.size() * sizeof(float);
    if (bytes > k_max_buffer_bytes) return std::unexpected(error("path placements exceed the largest buffer"));
    GLuint& buffer = placement_buffers[next_placement];
    if (!buffer) glGenBuffers(1, &buffer);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffer);
    if (placement_bytes[next_placement] < bytes) {
      std::size_t grown = std::bit_ceil(std::max<std::size_t>(bytes, 4096));
      glBufferData(GL_SHADER_STORAGE_BUFFER, static_cast<GLsizeiptr>(grown), nullptr, GL_DYNAMIC_DRAW);
      if (glGetError() == GL_OUT_OF_MEMORY) return std::unexpected(error("path placements: out of memory"));
      placement_bytes[next_placement] = grown;
    }
    glBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, static_cast<GLsizeiptr>(bytes), path_placements.data());
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, buffer);
    next_placement = (next_placement + 1) % k_ring;
    return {};
  }

  /// Groups the batch's paths whose pixels meet (`path_slot_of`, -1 for a
  /// path with no pixel in the frame) and packs the groups' pixels into
  /// rows of the multisampled target; returns the packing's size.
  std::array<std::int32_t, 2> pack_paths(std::span<const quirn::GpuBounds> clips) {
    std::size_t n = clips.size();
    path_slots.clear();
    path_slot_of.assign(n, -1);
    // Each path's pixels within the frame; paths are joined through the
    // slots: a path meeting several slots merges them.
    for (std::size_t i = 0; i < n; ++i) {
      const quirn::GpuBounds& c = clips[i];
      PathSlot r;
      r.x0 = std::clamp(static_cast<std::int32_t>(std::floor(c.x)), 0, width);
      r.x1 = std::clamp(static_cast<std::int32_t>(std::ceil(c.x + c.width)), 0, width);
      r.y0 = std::clamp(static_cast<std::int32_t>(std::floor(c.y)), 0, height);
      r.y1 = std::clamp(static_cast<std::int32_t>(std::ceil(c.y + c.height)), 0, height);
      if (r.x1 <= r.x0 || r.y1 <= r.y0) continue;
      auto meets = [&](const PathSlot& s) { return r.x0 < s.x1 && s.x0 < r.x1 && r.y0 < s.y1 && s.y0 < r.y1; };
      std::int32_t into = -1;
      for (std::size_t s = 0; s < path_slots.size(); ++s) {
        if (path_slots[s].x1 <= path_slots[s].x0 || !meets(path_slots[s])) continue;
        if (into < 0) {
          into = static_cast<std::int32_t>(s);
          continue;
        }
        // The path joins a second slot: that one empties into the first.
        PathSlot& a = path_slots[static_cast<std::size_t>(into)];
        PathSlot& b = path_slots[s];
        a = {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
        for (std::int32_t& of : path_slot_of) {
          if (of == static_cast<std::int32_t>(s)) of = into;
        }
        b = {};
      }
      if (into < 0) {
        into = static_cast<std::int32_t>(path_slots.size());
        path_slots.push_back(r);
      } else {
        PathSlot& a = path_slots[static_cast<std::size_t>(into)];
        a = {std::min(a.x0, r.x0), std::min(a.y0, r.y0), std::max(a.x1, r.x1), std::max(a.y1, r.y1)};
      }
      path_slot_of[i] = into;
    }
    // Slots that grew may now meet in the frame without sharing a pixel any
    // path touches: every path meeting another is in its slot, so a pixel
    // drawn in one slot is empty in every other, whose sprites leave it as
    // it is.
    // Rows of slots, tallest first, about as wide as the slots' area is square.
    path_order.clear();
    std::int64_t area = 0;
    std::int32_t widest = 0;
    for (std::size_t s = 0; s < path_slots.size(); ++s) {
      const PathSlot& slot = path_slots[s];
      if (slot.x1 <= slot.x0) continue;
      path_order.push_back(static_cast<std::uint32_t>(s));
      area += static_cast<std::int64_t>(slot.width()) * slot.height();
      widest = std::max(widest, slot.width());
    }
    std::sort(path_order.begin(), path_order.end(),
              [&](std::uint32_t a, std::uint32_t b) { return path_slots[a].height() > path_slots[b].height(); });
    auto side = static_cast<std::int32_t>(std::ceil(std::sqrt(static_cast<double>(area))));
    std::int32_t row_width = std::max(widest, (side + 63) / 64 * 64);
    std::int32_t x = 0, y = 0, row_height = 0, used_width = 0;
    for (std::uint32_t s : path_order) {
      PathSlot& slot = path_slots[s];
      if (x > 0 && x + slot.width() > row_width) {
        y += row_height;
        x = row_height = 0;
      }
      slot.at_x = x;
      slot.at_y = y;
      x += slot.width();
      used_width = std::max(used_width, x);
      row_height = std::max(row_height, slot.height());
    }
    return {used_width, y + row_height};
  }

  std::expected<void, GpuError> draw_paths(const quirn::Scene& scene, const quirn::PrimitiveBatch& batch) {
    if (batch.end <= batch.start) return {};
    std::span<const quirn::ScenePath> paths = scene.paths().subspan(batch.start, batch.end - batch.start);
    path_vertices.clear();
    path_sprites.clear();
    path_runs.clear();
    path_placements.clear();
    auto clipped = [](const quirn::ScenePath& p) {
      float x = std::max(p.bounds.x, p.content_mask.x), y = std::max(p.bounds.y, p.content_mask.y);
      float right = std::min(p.bounds.x + p.bounds.width, p.content_mask.x + p.content_mask.width);
      float bottom = std::min(p.bounds.y + p.bounds.height, p.content_mask.y + p.content_mask.height);
      return quirn::GpuBounds{x, y, std::max(right - x, 0.0f), std::max(bottom - y, 0.0f)};
    };
    path_clips.clear();
    for (const quirn::ScenePath& p : paths) path_clips.push_back(clipped(p));
    auto [packed_width, packed_height] = pack_paths(path_clips);
    if (packed_width <= 0 || packed_height <= 0) return {};
    auto placement = [&](const PathSlot& slot, const quirn::GpuBounds& clip) {
      // The clip cut to the frame keeps the samples within the slot too.
      float x = std::max(clip.x, 0.0f), y = std::max(clip.y, 0.0f);
      float right = std::min(clip.x + clip.width, static_cast<float>(width));
      float bottom = std::min(clip.y + clip.height, static_cast<float>(height));
      path_placements.insert(path_placements.end(), {static_cast<float>(slot.at_x - slot.x0),
                                                     static_cast<float>(slot.at_y - slot.y0), x, y,
                                                     std::max(right - x, 0.0f), std::max(bottom - y, 0.0f)});
    };
    for (std::size_t i = 0; i < paths.size(); ++i) {
      if (path_slot_of[i] < 0) continue;  // nothing of it is in the frame
      const quirn::ScenePath& p = paths[i];
      const PathSlot& slot = path_slots[static_cast<std::size_t>(path_slot_of[i])];
      auto first = static_cast<std::uint32_t>(path_vertices.size());
      int stage = path_stage(p);
      if (path_runs.empty() || path_runs.back().stage != stage) path_runs.push_back({first, first, stage});
      path_runs.back().end = first + static_cast<std::uint32_t>(p.vertices.size());
      for (const quirn::PathVertex& v : p.vertices) {
        quirn::PathRasterizationVertex r;
        std::memcpy(r.xy_position, v.xy_position, sizeof r.xy_position);
        std::memcpy(r.st_position, v.st_position, sizeof r.st_position);
        r.color = p.color;
        r.bounds = path_clips[i];
        path_vertices.push_back(r);
        placement(slot, path_clips[i]);
      }
    }
    auto vertex_count = static_cast<std::uint32_t>(path_vertices.size());
    if (paths.back().order == paths.front().order) {
      for (std::size_t i = 0; i < paths.size(); ++i) {
        if (path_slot_of[i] < 0) continue;
        path_sprites.push_back({path_clips[i]});
        placement(path_slots[static_cast<std::size_t>(path_slot_of[i])], {});
      }
    } else {
      // One sprite over all the paths (they overlap), cut into the slots'
      // pixels: every pixel a path touches lies in its own slot, and the
      // others hold nothing there.
      quirn::GpuBounds all = path_clips.front();
      for (const quirn::GpuBounds& b : path_clips) {
        float x = std::min(all.x, b.x), y = std::min(all.y, b.y);
        float right = std::max(all.x + all.width, b.x + b.width), bottom = std::max(all.y + all.height, b.y + b.height);
        all = {x, y, right - x, bottom - y};
      }
      for (std::uint32_t s : path_order) {
        const PathSlot& slot = path_slots[s];
        float x = std::max(all.x, static_cast<float>(slot.x0)), y = std::max(all.y, static_cast<float>(slot.y0));
        float right = std::min(all.x + all.width, static_cast<float>(slot.x1));
        float bottom = std::min(all.y + all.height, static_cast<float>(slot.y1));
        if (right <= x || bottom <= y) continue;
        path_sprites.push_back({{x, y, right - x, bottom - y}});
        placement(slot, {});
      }
    }
    if (path_sprites.empty()) return {};
    auto sized = ensure_msaa(packed_width, packed_height);
    if (!sized) return sized;
    auto uploaded = upload_placements();
    if (!uploaded) return uploaded;
    glBindFramebuffer(GL_FRAMEBUFFER, msaa_fbo);
    glViewport(0, 0, msaa_width, msaa_height);
    // Only the packed slots are cleared: nothing else of the target is read.
    // Its rows run from the bottom.
    glClearColor(0, 0, 0, 0);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, msaa_height - packed_height, packed_width, packed_height);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    uploaded = upload<quirn::PathRasterizationVertex>(PipelineKind::PathRasterization, path_vertices);
    if (!uploaded) return uploaded;
    // Runs of paths that need the same stage, drawn in their order.
    for (const PathRun& run : path_runs) {
      if (auto used = use(PipelineKind::PathRasterization, 0, run.stage == k_opaque_path ? 0 : run.stage); !used) return used;
      if (run.stage == k_opaque_path) glDisable(GL_BLEND);
      glDrawArrays(GL_TRIANGLES, static_cast<GLint>(run.start), static_cast<GLsizei>(run.end - run.start));
    }
    // The sprites resolve the samples themselves as they copy them over the
    // frame: no resolved copy of the target is made.
    glBindFramebuffer(GL_FRAMEBUFFER, target_fbo);
    glViewport(0, 0, width, height);
    apply_scissor();
    uploaded = upload<quirn::PathSpriteInstance>(PipelineKind::PathSprite, path_sprites);
    if (!uploaded) return uploaded;
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, msaa_texture);
    if (auto used = use(PipelineKind::PathSprite, vertex_count); !used) return used;
    draw_rectangles(path_sprites.size());
    return {};
  }

  /// Limits drawing (clears too) to `scissor`, or lifts the limit.
  void apply_scissor() {
    if (!scissor) {
      glDisable(GL_SCISSOR_TEST);
      return;
    }
    glEnable(GL_SCISSOR_TEST);
    // GL rows run from the bottom.
    glScissor(scissor->x, height - scissor->y - scissor->height, scissor->width, scissor->height);
  }

  /// Draws a frame: where its damage names the frame the target holds, only
  /// the damage (the scene culled to it, each rectangle scissored), else whole.
  std::expected<void, GpuError> draw(const quirn::Scene& scene, quirn::ClearColor clear) {
    const bool on_last_frame = target_holds_frame && !scene.is_damaged_whole() && scene.serial() != 0 &&
                               scene.damage_base() == drawn_serial && clear == drawn_clear;
    // Whatever happens now, the target holds this frame only if it is drawn.
    target_holds_frame = false;
    last_redrawn.clear();
    std::expected<void, GpuError> drawn;
    if (!on_last_frame) {
      drawn = draw_scene(scene, clear, {});
      unpresented = Unpresented::Everything;
      last_redrawn.push_back({0, 0, width, height});
    } else if (!scene.damage().empty()) {
      last_redrawn.assign(scene.damage().begin(), scene.damage().end());
      scene.cull_into(culled, scene.damage());
      drawn = draw_scene(culled, clear, scene.damage());
      note_unpresented(scene.damage());
    }
    release_compiler_after_linking();
    if (!drawn) {
      unpresented = Unpresented::Everything;
      return drawn;
    }
    target_holds_frame = true;
    drawn_serial = scene.serial();
    drawn_clear = clear;
    // The textures this frame did not sample may go now, least recently used
    // first, down to the atlas's bound.
    atlas->frame_drawn(scene);
    return {};
  }

  /// Lets the driver free its shader compiler once a frame has linked what it
  /// needed: a software rasteriser keeps the compiler's built-in library and
  /// type tables (several MiB) alive otherwise, for the program's whole life,
  /// though most screens link every program they draw within their first
  /// frames. A later program simply loads the compiler again. What the
  /// compiler held lies amid the heap, which the allocator keeps mapped
  /// after a free; trimming hands its whole pages back to the system (about
  /// 5 MiB at the client's start). Frames that link are few, so the walk
  /// over the heap this costs is rare.
  void release_compiler_after_linking() {
    if (!linked_in_frame) return;
    linked_in_frame = false;
    glReleaseShaderCompiler();
    malloc_trim(0);
  }

  /// Reads each of `rects` back from the target and puts it into the X
  /// window (whose visual takes the target's bytes as they are).
  void put_rectangles(Display* display, unsigned long window, std::span<const quirn::PixelRect> rects) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, target_fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    for (const quirn::PixelRect& r : rects) {
      if (r.width <= 0 || r.height <= 0) continue;
      const std::size_t stride = static_cast<std::size_t>(r.width) * 4;
      // A tall rectangle goes in bands of rows, so the buffer holds a band
      // (read, and flipped) whatever the rectangle's and the window's size.
      const auto band = static_cast<std::int32_t>(
          std::clamp<std::size_t>(k_put_band_bytes / (2 * stride), 1, static_cast<std::size_t>(r.height)));
      put_rows.resize(stride * static_cast<std::size_t>(band) * 2);
      std::uint8_t* rows = put_rows.data();
      std::uint8_t* image_rows = rows + stride * static_cast<std::size_t>(band);
      for (std::int32_t top = r.y; top < r.y + r.height; top += band) {
        const std::int32_t count = std::min(band, r.y + r.height - top);
        glReadPixels(r.x, height - top - count, r.width, count, GL_BGRA, GL_UNSIGNED_BYTE, rows);
        // GL rows run from the bottom; the image's from the top.
        for (std::int32_t y = 0; y < count; ++y) {
          std::memcpy(image_rows + static_cast<std::size_t>(y) * stride,
                      rows + static_cast<std::size_t>(count - 1 - y) * stride, stride);
        }
        XImage image{};
        image.width = r.width;
        image.height = count;
        image.format = ZPixmap;
        image.data = reinterpret_cast<char*>(image_rows);
        image.byte_order = LSBFirst;
        image.bitmap_unit = 32;
        image.bitmap_bit_order = LSBFirst;
        image.bitmap_pad = 32;
        image.depth = window_depth;
        image.bytes_per_line = static_cast<int>(stride);
        image.bits_per_pixel = 32;
        image.red_mask = 0xFF0000;
        image.green_mask = 0xFF00;
        image.blue_mask = 0xFF;
        if (!XInitImage(&image)) break;
        XPutImage(display, window, window_gc, &image, 0, 0, r.x, top, static_cast<unsigned>(r.width),
                  static_cast<unsigned>(count));
      }
    }
    XFlush(display);
  }

  void note_unpresented(std::span<const quirn::PixelRect> rects) {
    if (unpresented == Unpresented::Everything) return;
    unpresented_rects.insert(unpresented_rects.end(), rects.begin(), rects.end());
    // Frames drawn and not presented pile up: past a few, present whole.
    unpresented = unpresented_rects.size() > 4 * quirn::Scene::k_max_damage_rects ? Unpresented::Everything
                                                                                 : Unpresented::Rectangles;
  }

  /// Draws `scene` over the target: whole (no rectangles), or inside each of `rects`.
  std::expected<void, GpuError> draw_scene(const quirn::Scene& scene, quirn::ClearColor clear,
                                           std::span<const quirn::PixelRect> rects) {
    GlDevice::Impl& d = device->impl();
    eglMakeCurrent(d.display, surface, surface, d.context);
    glBindFramebuffer(GL_FRAMEBUFFER, target_fbo);
    glViewport(0, 0, width, height);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    if (clear == quirn::ClearColor::OpaqueWhite) {
      const auto channel = [&](int shift) { return static_cast<float>((opaque_clear_rgb >> shift) & 0xFF) / 255.0F; };
      glClearColor(channel(16), channel(8), channel(0), 1);
    } else {
      glClearColor(0, 0, 0, 0);
    }
    glBindVertexArray(vao);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    for (int i = 0; i < 4; ++i) glEnable(GL_CLIP_DISTANCE0 + static_cast<GLenum>(i));
    glProvokingVertex(GL_FIRST_VERTEX_CONVENTION);

    auto uploaded = upload(PipelineKind::Shadow, scene.shadows());
    group_quads(scene);
    if (uploaded) uploaded = upload<quirn::QuadInstance>(PipelineKind::Quad, quads);
    if (uploaded) uploaded = upload(PipelineKind::Underline, scene.underlines());
    if (uploaded) uploaded = upload(PipelineKind::MonochromeSprite, scene.monochrome_sprites());
    if (uploaded) uploaded = upload(PipelineKind::SubpixelSprite, scene.subpixel_sprites());
    if (uploaded) uploaded = upload(PipelineKind::PolychromeSprite, scene.polychrome_sprites());
    if (!uploaded) return uploaded;

    if (rects.empty()) {
      scissor.reset();
      apply_scissor();
      glClear(GL_COLOR_BUFFER_BIT);
      return draw_batches(scene);
    }
    for (const quirn::PixelRect& rect : rects) {
      scissor = rect;
      glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
      apply_scissor();
      glClear(GL_COLOR_BUFFER_BIT);
      auto drawn = draw_batches(scene);
      if (!drawn) {
        scissor.reset();
        apply_scissor();
        return drawn;
      }
    }
    scissor.reset();
    apply_scissor();
    return {};
  }

  std::expected<void, GpuError> draw_batches(const quirn::Scene& scene) {
    std::size_t quad_group = 0;
    for (const quirn::PrimitiveBatch& batch : scene.batches()) {
      std::expected<void, GpuError> drawn;
      switch (batch.kind) {
        case quirn::PrimitiveKind::Shadows: drawn = draw_shadows(scene, batch); break;
        case quirn::PrimitiveKind::Quads: drawn = draw_quads(batch, quad_group); break;
        case quirn::PrimitiveKind::Underlines: drawn = draw_instanced(scene, PipelineKind::Underline, batch); break;
        case quirn::PrimitiveKind::MonochromeSprites:
          drawn = draw_instanced(scene, PipelineKind::MonochromeSprite, batch);
          break;
        case quirn::PrimitiveKind::SubpixelSprites: drawn = draw_instanced(scene, PipelineKind::SubpixelSprite, batch); break;
        case quirn::PrimitiveKind::PolychromeSprites:
          drawn = draw_instanced(scene, PipelineKind::PolychromeSprite, batch);
          break;
        case quirn::PrimitiveKind::Paths: drawn = draw_paths(scene, batch); break;
        case quirn::PrimitiveKind::Surfaces: break;  // Surfaces are drawn by their own producers.
      }
      if (!drawn) {
        char context[256];
        std::snprintf(context, sizeof context,
                      "scene too large:%zu paths, %zu shadows, %zu quads, %zu underlines, %zu mono, %zu subpixel, %zu "
                      "poly, %zu surfaces",
                      scene.paths().size(), scene.shadows().size(), scene.quads().size(), scene.underlines().size(),
                      scene.monochrome_sprites().size(), scene.subpixel_sprites().size(),
                      scene.polychrome_sprites().size(), scene.surfaces().size());
        return std::unexpected(in_context(context, drawn.error()));
      }
    }
    return {};
  }
};

GlRenderer::GlRenderer(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
GlRenderer::~GlRenderer() = default;

std::expected<std::unique_ptr<GlRenderer>, GpuError> GlRenderer::create(std::shared_ptr<GlDevice> device,
                                                                        std::int32_t width, std::int32_t height,
                                                                        quirn::TextShadingParams params) {
  device->make_current();
  auto impl = std::make_unique<Impl>();
  impl->device = std::move(device);
  impl->params = params;
  impl->width = std::max(width, 1);
  impl->height = std::max(height, 1);
  impl->store = std::make_shared<GlAtlasTextureStore>();
  impl->atlas = std::make_shared<quirn::TextureAtlas>(impl->store);
  auto targets = impl->create_targets();
  if (!targets) return std::unexpected(in_context("Creating OpenGL renderer", in_context("Creating OpenGL resources", targets.error())));
  auto pipelines = impl->create_pipelines();
  if (!pipelines) {
    return std::unexpected(
        in_context("Creating OpenGL renderer", in_context("Creating OpenGL render pipelines", pipelines.error())));
  }
  return std::unique_ptr<GlRenderer>(new GlRenderer(std::move(impl)));
}

std::expected<void, GpuError> GlRenderer::draw(const quirn::Scene& scene, quirn::ClearColor clear) {
  return m_impl->draw(scene, clear);
}

void GlRenderer::set_opaque_clear_rgb(std::uint32_t rgb) {
  if (m_impl->opaque_clear_rgb == rgb) return;
  m_impl->opaque_clear_rgb = rgb;
  // The frame kept on the target was cleared to the old colour.
  m_impl->target_holds_frame = false;
}

std::span<const quirn::PixelRect> GlRenderer::last_redrawn() const { return m_impl->last_redrawn; }

void GlRenderer::detach() {
  if (!m_impl->device) return;
  release_window_surface();
  m_impl->forget_objects();
  m_impl->device.reset();
}

std::expected<void, GpuError> GlRenderer::attach(std::shared_ptr<GlDevice> device) {
  Impl& r = *m_impl;
  if (r.device) detach();
  r.device = std::move(device);
  r.device->make_current();
  auto built = r.rebuild();
  if (!built) {
    // A half-built renderer keeps nothing of the device it failed on.
    r.forget_objects();
    r.device.reset();
  }
  return built;
}

void GlRenderer::finish() const { glFinish(); }

quirn::RgbaImage GlRenderer::read_pixels() const {
  quirn::RgbaImage image{m_impl->width, m_impl->height, {}};
  image.pixels.resize(static_cast<std::size_t>(image.width) * image.height * 4);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, m_impl->target_fbo);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  std::vector<std::uint8_t> rows(image.pixels.size());
  glReadPixels(0, 0, image.width, image.height, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
  // GL rows run from the bottom; the image's from the top.
  std::size_t stride = static_cast<std::size_t>(image.width) * 4;
  for (std::int32_t y = 0; y < image.height; ++y) {
    std::memcpy(image.pixels.data() + static_cast<std::size_t>(y) * stride,
                rows.data() + static_cast<std::size_t>(image.height - 1 - y) * stride, stride);
  }
  return image;
}

std::expected<void, GpuError> GlRenderer::resize(std::int32_t width, std::int32_t height) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  if (width == m_impl->width && height == m_impl->height) return {};
  m_impl->width = width;
  m_impl->height = height;
  m_impl->release_targets();
  auto targets = m_impl->create_targets();
  if (!targets) return std::unexpected(in_context("Resizing OpenGL targets", targets.error()));
  return {};
}

std::expected<void, GpuError> GlRenderer::present_to_x11_window(unsigned long x_window, bool with_alpha) {
  GlDevice::Impl& device = m_impl->device->impl();
  Impl& r = *m_impl;
  if (r.bound_window != x_window) {
    release_window_surface();
    if (!device.config) return std::unexpected(error("window surfaces need an X11 device"));
    if (with_alpha && !device.alpha_config) return std::unexpected(error("the display has no windows with alpha"));
    r.bound_window = x_window;
    r.unpresented = Impl::Unpresented::Everything;
    if (device.x_display) {
      XWindowAttributes attributes{};
      if (!XGetWindowAttributes(device.x_display, x_window, &attributes)) {
        // Another client destroyed the window: EGL must not be asked for a
        // surface of it (Mesa's X11 platforms crash on the missing window).
        r.bound_window = 0;
        r.window_gone = true;
        return std::unexpected(error("the window no longer exists"));
      }
      const Visual* v = attributes.visual;
      r.window_takes_bgra = v != nullptr && ImageByteOrder(device.x_display) == LSBFirst &&
                            (attributes.depth == 24 || attributes.depth == 32) && v->red_mask == 0xFF0000 &&
                            v->green_mask == 0xFF00 && v->blue_mask == 0xFF;
      r.window_depth = attributes.depth;
      r.window_gc = XCreateGC(device.x_display, x_window, 0, nullptr);
      r.puts_frames = device.software && !device.swap_with_damage && r.window_gc && r.window_takes_bgra;
    }
  }
  // A frame that changed nothing leaves the window showing what it shows.
  if (r.unpresented == Impl::Unpresented::Nothing) return {};
  // Mesa's software swap puts the image in pieces sized by the connection's
  // largest request, which a broken connection gives as 0: it would loop
  // without end; puts of our own would only queue requests nobody reads. A
  // connection that broke (another client killed it, which this window's
  // own requests may just have found) gets nothing more.
  const auto connection_broke = [&] {
    return device.x_display && xcb_connection_has_error(XGetXCBConnection(device.x_display)) != 0;
  };
  const bool put_rectangles =
      r.unpresented == Impl::Unpresented::Rectangles && !device.swap_with_damage && r.window_gc && r.window_takes_bgra;
  if (r.puts_frames || put_rectangles) {
    // Without a swap that takes the damage (Mesa's software EGL on X11),
    // a swap copies the whole window; the few changed rectangles are put
    // into the window instead, read back from the target. Where the window
    // has a surface its back buffer is behind then, but the next whole
    // present blits the whole target into it.
    if (connection_broke()) return std::unexpected(error("the connection to the X server broke"));
    // The target is read on the device's context, whichever was current.
    if (!eglMakeCurrent(device.display, EGL_NO_SURFACE, EGL_NO_SURFACE, device.context)) {
      return std::unexpected(error(egl_error_text("eglMakeCurrent")));
    }
    const quirn::PixelRect whole{0, 0, r.width, r.height};
    r.put_rectangles(device.x_display, x_window,
                     r.unpresented == Impl::Unpresented::Rectangles ? std::span<const quirn::PixelRect>(r.unpresented_rects)
                                                                   : std::span<const quirn::PixelRect>(&whole, 1));
    r.unpresented = Impl::Unpresented::Nothing;
    r.unpresented_rects.clear();
    if (connection_broke()) return std::unexpected(error("the connection to the X server broke"));
    return {};
  }
  if (r.surface == EGL_NO_SURFACE) {
    // The window may have gone since it was bound (its DestroyNotify not
    // read yet): asked of the server once, before the surface is made.
    if (XWindowAttributes attributes{}; device.x_display && !XGetWindowAttributes(device.x_display, x_window, &attributes)) {
      r.window_gone = true;
      return std::unexpected(error("the window no longer exists"));
    }
    auto create_surface = reinterpret_cast<PFNEGLCREATEPLATFORMWINDOWSURFACEEXTPROC>(
        eglGetProcAddress("eglCreatePlatformWindowSurfaceEXT"));
    if (!create_surface) return std::unexpected(error("window surfaces need an X11 device"));
    r.surface = create_surface(device.display, with_alpha ? device.alpha_config : device.config, &x_window, nullptr);
    if (r.surface == EGL_NO_SURFACE) {
      return std::unexpected(error(egl_error_text("eglCreatePlatformWindowSurfaceEXT")));
    }
    r.unpresented = Impl::Unpresented::Everything;
  }
  if (!eglMakeCurrent(device.display, r.surface, r.surface, device.context)) {
    return std::unexpected(error(egl_error_text("eglMakeCurrent")));
  }
  // Frames are paced by the frame clock, never by the swap.
  eglSwapInterval(device.display, 0);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, r.target_fbo);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  // A context first made current without a surface starts with no draw
  // buffer for the window's framebuffer.
  glDrawBuffer(GL_BACK);
  // The whole target goes to the back buffer, whatever it held before, so
  // no buffer age is needed; only the swap is told what changed.
  glBlitFramebuffer(0, 0, r.width, r.height, 0, 0, r.width, r.height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  if (connection_broke()) return std::unexpected(error("the connection to the X server broke"));
  const bool rectangles = r.unpresented == Impl::Unpresented::Rectangles && device.swap_with_damage;
  r.unpresented = Impl::Unpresented::Everything;
  if (rectangles) {
    // x, y (from the bottom), width, height of each rectangle.
    std::vector<EGLint> damage;
    for (const quirn::PixelRect& rect : r.unpresented_rects) {
      damage.insert(damage.end(), {rect.x, r.height - rect.y - rect.height, rect.width, rect.height});
    }
    if (!device.swap_with_damage(device.display, r.surface, damage.data(),
                                 static_cast<EGLint>(r.unpresented_rects.size()))) {
      return std::unexpected(error(egl_error_text("Presenting swap chain failed: eglSwapBuffersWithDamage")));
    }
  } else if (!eglSwapBuffers(device.display, r.surface)) {
    return std::unexpected(error(egl_error_text("Presenting swap chain failed: eglSwapBuffers")));
  }
  r.unpresented = Impl::Unpresented::Nothing;
  r.unpresented_rects.clear();
  return {};
}

bool GlRenderer::has_window_surface() const { return m_impl->surface != EGL_NO_SURFACE; }

bool GlRenderer::window_gone() const { return m_impl->window_gone; }

void GlRenderer::release_window_surface() {
  if (m_impl->surface != EGL_NO_SURFACE) {
    GlDevice::Impl& device = m_impl->device->impl();
    eglMakeCurrent(device.display, EGL_NO_SURFACE, EGL_NO_SURFACE, device.context);
    eglDestroySurface(device.display, m_impl->surface);
    m_impl->surface = EGL_NO_SURFACE;
  }
  m_impl->forget_window();
}

std::optional<GlRenderer::TexturePixels> GlRenderer::texture_pixels(quirn::SpriteTextureId id) const {
  GLuint texture = m_impl->store->find(id);
  if (!texture) return std::nullopt;
  TexturePixels pixels;
  glBindTexture(GL_TEXTURE_2D, texture);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &pixels.width);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &pixels.height);
  int bpp = quirn::bytes_per_pixel(id.kind);
  pixels.bytes.resize(static_cast<std::size_t>(pixels.width) * pixels.height * bpp);
  GLenum format = id.kind == quirn::SpriteTextureKind::Monochrome   ? GL_RED
                  : id.kind == quirn::SpriteTextureKind::Polychrome ? GL_BGRA
                                                                    : GL_RGBA;
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, format, GL_UNSIGNED_BYTE, pixels.bytes.data());
  return pixels;
}

const std::shared_ptr<quirn::TextureAtlas>& GlRenderer::atlas() const { return m_impl->atlas; }

std::uint32_t GlRenderer::capacity(PipelineKind kind) const {
  return m_impl->capacities[static_cast<std::size_t>(kind)];
}

quirn::SamplePositions GlRenderer::sample_positions() const {
  quirn::SamplePositions positions = quirn::k_standard_sample_positions;
  glBindFramebuffer(GL_FRAMEBUFFER, m_impl->msaa_fbo);
  for (GLuint i = 0; i < 4; ++i) {
    float p[2] = {0, 0};
    glGetMultisamplefv(GL_SAMPLE_POSITION, i, p);
    // GL measures from the bottom of the pixel; frames are drawn upside down
    // relative to GL's rows, so the pattern is mirrored.
    positions[i] = {p[0], 1 - p[1]};
  }
  return positions;
}

std::int32_t GlRenderer::width() const { return m_impl->width; }
std::int32_t GlRenderer::height() const { return m_impl->height; }

}  // namespace veska::linux_backend
