#pragma once

/// The one appcast shape the client accepts (an RSS feed with one item whose
/// enclosure names the Windows installer of one release), read with Expat in
/// namespace mode; a document type declaration is refused.

#include <expected>
#include <string_view>

#include "veska/desktop/updates/release.hpp"

namespace veska::desktop::updates {

/// The namespace of the appcast's release attributes.
inline constexpr std::string_view k_appcast_namespace = "http://www.andymatuschak.org/xml-namespaces/sparkle";
inline constexpr std::uint64_t k_max_installer_length = 268'435'456;

/// The release of an already verified feed; any departure from the accepted
/// shape is `Signature`. `origin` is the update server the installer must
/// come from.
[[nodiscard]] std::expected<UpdateRelease, UpdateError> parse_appcast(std::string_view bytes, std::string_view origin);

}  // namespace veska::desktop::updates
