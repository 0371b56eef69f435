#include "veska/desktop/updates/release.hpp"

#include "veska/base/verify.hpp"

// Fixed when the program is built (CMake cache settings); the placeholders
// name no real server, and nobody holds the private half of this key.
#ifndef VESKA_UPDATE_ORIGIN
#define VESKA_UPDATE_ORIGIN "https://updates.veska.invalid"
#endif
#ifndef VESKA_UPDATE_PUBLIC_KEY
#define VESKA_UPDATE_PUBLIC_KEY "Rzj75PvFeoyKpzIXXSzPGBqnhiTAVQaq5FFmqO4V4O8="
#endif

namespace veska::desktop::updates {

ReleaseVersion builtin_version() {
  const auto version = parse_release_version(k_builtin_version_text);
  VESKA_VERIFY_MSG(version.has_value(), "Windows version uses three unsigned components");
  return *version;
}

std::string UpdateSettings::default_origin() { return VESKA_UPDATE_ORIGIN; }
std::string UpdateSettings::default_public_key_text() { return std::string(VESKA_UPDATE_PUBLIC_KEY) + "\n"; }

std::string UpdateSettings::feed_url() const { return origin + "/download/windows/appcast.xml"; }
std::string UpdateSettings::feed_signature_url() const { return feed_url() + ".ed25519"; }
std::string UpdateSettings::installer_url(std::string_view version) const {
  return origin + "/download/windows/x64/" + std::string(version) + "/VeskaSetup.exe";
}

}  // namespace veska::desktop::updates
