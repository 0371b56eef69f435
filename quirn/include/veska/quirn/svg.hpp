#pragma once

/// An icon: an SVG file of the installed asset source (asset_source.hpp),
/// drawn by the installed rasteriser (image_decoder.hpp) as a mask at the
/// element's size in device pixels and tinted with the text colour.
///
///   svg().path("icons/x.svg").size(16).text_color(rgb(0xC9CDD4))

#include <string>

#include "veska/quirn/element.hpp"
#include "veska/quirn/style.hpp"

namespace veska::quirn {

class Svg final : public Element, public StyleMethods<Svg> {
 public:
  Style& style() { return m_style; }
  Svg& path(std::string path) & {
    m_path = std::move(path);
    return *this;
  }
  Svg&& path(std::string path) && { return std::move(this->path(std::move(path))); }

  LayoutId request_layout(ElementContext& cx) override;
  void prepaint(Bounds bounds, ElementContext& cx) override;
  void paint(Bounds bounds, ElementContext& cx) override;

 private:
  Style m_style;
  std::string m_path;
};

inline Svg svg() { return Svg(); }

}  // namespace veska::quirn
