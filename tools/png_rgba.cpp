// Build-time tool: writes the raw RGBA pixels (row by row, no padding) of a PNG.
//   png_rgba <in.png> <width> <height> <out.rgba>
// Fails unless the picture has exactly the given size.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: png_rgba <in.png> <width> <height> <out.rgba>\n");
    return 2;
  }
  GError* err = nullptr;
  GdkPixbuf* pix = gdk_pixbuf_new_from_file(argv[1], &err);
  if (!pix) {
    std::fprintf(stderr, "png_rgba: %s\n", err->message);
    return 1;
  }
  const int w = std::atoi(argv[2]), h = std::atoi(argv[3]);
  if (gdk_pixbuf_get_width(pix) != w || gdk_pixbuf_get_height(pix) != h ||
      gdk_pixbuf_get_bits_per_sample(pix) != 8) {
    std::fprintf(stderr, "png_rgba: %s is not %dx%d with 8-bit samples\n", argv[1], w, h);
    return 1;
  }
  if (!gdk_pixbuf_get_has_alpha(pix)) {
    GdkPixbuf* with_alpha = gdk_pixbuf_add_alpha(pix, FALSE, 0, 0, 0);
    g_object_unref(pix);
    pix = with_alpha;
  }
  FILE* out = std::fopen(argv[4], "wb");
  if (!out) {
    std::perror(argv[4]);
    return 1;
  }
  const guchar* pixels = gdk_pixbuf_read_pixels(pix);
  const int stride = gdk_pixbuf_get_rowstride(pix);
  for (int y = 0; y < h; ++y) std::fwrite(pixels + y * stride, 1, static_cast<size_t>(w) * 4, out);
  const bool ok = std::fclose(out) == 0;
  g_object_unref(pix);
  return ok ? 0 : 1;
}
