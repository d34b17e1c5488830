/*
 * Encodes text with libqrencode (medium error correction, 8-bit mode), draws each dark module as a
 * unit square in one SVG path inside a four-module white border, and returns it as a base64 data
 * URI.
 */
#include "util/qr.hpp"

#include <qrencode.h>

#include <memory>
#include <stdexcept>

#include "util/crypto.hpp"

namespace qx {

std::string qr_svg_data_uri(const std::string& text) {
  std::unique_ptr<QRcode, decltype(&QRcode_free)> qr(
      QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
  if (!qr) throw std::runtime_error("QR encoding failed");
  const int width = qr->width;
  const int margin = 4;
  // A 25-module code gives a 33 by 33 viewBox.
  const int size = width + 2 * margin;
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " +
                    std::to_string(size) + " " + std::to_string(size) +
                    "\" shape-rendering=\"crispEdges\"><rect width=\"100%\" height=\"100%\" "
                    "fill=\"#fff\"/><path fill=\"#000\" d=\"";
  for (int y = 0; y < width; ++y) {
    for (int x = 0; x < width; ++x) {
      // Only bit 0 marks a dark module; libqrencode keeps its own flags in the other bits.
      if (qr->data[y * width + x] & 1) {
        svg += "M" + std::to_string(x + margin) + " " + std::to_string(y + margin) + "h1v1h-1z";
      }
    }
  }
  svg += "\"/></svg>";
  Bytes bytes(svg.begin(), svg.end());
  return "data:image/svg+xml;base64," + b64std_encode(bytes);
}

}  // namespace qx
