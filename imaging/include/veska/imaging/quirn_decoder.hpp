#pragma once

/// Connects the imaging decoders to quirn's image-decoder seam.

namespace veska::imaging {

/// Installs the decoders of this module as quirn's image decoder; each
/// decode keeps to the limits its image came with. SVG documents are drawn
/// at their intrinsic size (bounded by the same limits). ICO and PNM
/// have no decoder and are refused. Icons (`svg()`) are drawn by the SVG
/// rasteriser.
void install_quirn_image_decoder();

}  // namespace veska::imaging
