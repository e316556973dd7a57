// The QR code of the server's address as an SVG document.
#include <qrcodegen.hpp>
#include <string>
#include <vector>

#include "phone/internal.hpp"

namespace varnok::phone {

namespace {
constexpr int QUIET_ZONE = 4;
constexpr int MIN_PIXELS = 220;
}  // namespace

Result<std::string> qr_svg(std::string_view text) {
  using qrcodegen::QrCode;
  using qrcodegen::QrSegment;
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  std::optional<QrCode> qr;
  try {
    // Byte mode, level M exactly (no boost), smallest version that holds the text.
    qr.emplace(QrCode::encodeSegments({QrSegment::makeBytes(bytes)}, QrCode::Ecc::MEDIUM,
                                      QrCode::MIN_VERSION, QrCode::MAX_VERSION, -1, false));
  } catch (const qrcodegen::data_too_long&) {
    return fail("QR: DataTooLong");
  } catch (const std::exception&) {
    return fail("QR: InvalidVersion");
  }

  const int n = qr->getSize();
  const int dim = n + 2 * QUIET_ZONE;  // in modules
  const int px = std::max(1, (MIN_PIXELS + dim - 1) / dim);
  const std::string side = std::to_string(dim * px);
  const std::string dims = std::to_string(dim);

  // Coordinates are in modules (viewBox); width and height give the pixel size.
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + side +
                    "\" height=\"" + side + "\" viewBox=\"0 0 " + dims + " " + dims +
                    "\" shape-rendering=\"crispEdges\"><rect x=\"0\" y=\"0\" width=\"" + dims +
                    "\" height=\"" + dims + "\" fill=\"#fff\"/><path fill=\"#000\" d=\"";
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n;) {
      if (!qr->getModule(x, y)) {
        ++x;
        continue;
      }
      int run = 1;
      while (x + run < n && qr->getModule(x + run, y)) ++run;
      svg += "M" + std::to_string(x + QUIET_ZONE) + " " + std::to_string(y + QUIET_ZONE) + "h" +
             std::to_string(run) + "v1h-" + std::to_string(run) + "z";
      x += run;
    }
  }
  svg += "\"/></svg>";
  return svg;
}

}  // namespace varnok::phone
