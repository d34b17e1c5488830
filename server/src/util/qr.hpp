#pragma once
#include <string>

namespace qx {

// The QR code of `text` as an SVG image inside a data: URI (base64), ready for an <img src>.
std::string qr_svg_data_uri(const std::string& text);

}  // namespace qx
