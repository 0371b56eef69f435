// The Windows build has no capture layer yet (Graphics Capture comes with
// the Windows platform): every start is refused, so a share ends with its
// start-up message and a preview with its own.

#if defined(_WIN32)

#include "veska/screen_capture/capture_engine.hpp"

namespace veska::screen_capture {

struct CaptureShared {
  std::shared_ptr<SinkCell> sink = std::make_shared<SinkCell>();
};

CaptureThreadHandle::CaptureThreadHandle(std::shared_ptr<CaptureShared> shared) : m_shared(std::move(shared)) {}
CaptureThreadHandle::CaptureThreadHandle(CaptureThreadHandle&&) noexcept = default;
CaptureThreadHandle& CaptureThreadHandle::operator=(CaptureThreadHandle&&) noexcept = default;
CaptureThreadHandle::~CaptureThreadHandle() = default;
std::expected<void, std::string> CaptureThreadHandle::stop() { return {}; }
bool CaptureThreadHandle::finished() const { return true; }
const std::shared_ptr<SinkCell>& CaptureThreadHandle::sink_cell() const { return m_shared->sink; }

std::expected<CaptureThreadHandle, std::string> spawn_capture_thread(CaptureOptions /*options*/) {
  return std::unexpected(std::string("Graphics capture error: The Graphics Capture API is not supported on this platform."));
}

}  // namespace veska::screen_capture

#endif
