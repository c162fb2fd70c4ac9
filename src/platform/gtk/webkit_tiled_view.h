#pragma once

#include <webkit/webkit.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavrin {

// Keeps a picture drawn on the CPU as tiles, each a render node of its own that is kept as long as
// its pixels stay the same, so that the toolkit sees which part of the picture changed.
//
// Without a GPU the engine hands the toolkit a new picture of the whole page for every frame, and
// GTK 4.8 cannot tell which part of it changed: each frame the whole page is drawn again and sent
// whole to the display server, 3 MiB at 1024x768 for a 40-pixel spinner. The toolkit compares the
// pictures of two frames by their parts; tiles that are the same objects as in the last frame are
// neither drawn nor sent.
class PictureTiles {
 public:
  // Tiles of about this many device pixels square: small enough that a small change sends little,
  // large enough that a frame is a few hundred of them.
  static constexpr int kTile = 64;
  // The size at `scale`: a whole number of logical pixels, so that every tile lies on the pixel
  // grid of both.
  static int tileSizeAt(int scale) { return std::max(1, kTile / scale) * scale; }

  // Draws `picture` (in logical pixels, of `width` x `height` at `scale` device pixels each) and
  // appends its tiles to `snapshot`: the kept tile where its pixels did not change, a new one
  // where they did. Nothing of `picture` outside the area is drawn.
  void append(GskRenderNode* picture, int width, int height, int scale, GtkSnapshot* snapshot);

  // How many tiles the last call made anew, and how many it had in all (for tests and the debug
  // log).
  size_t lastChanged() const { return lastChanged_; }
  size_t tileCount() const { return tiles_.size(); }

  // Forgets every tile: the next picture is made anew.
  void clear();

  PictureTiles() = default;
  ~PictureTiles();
  PictureTiles(const PictureTiles&) = delete;
  PictureTiles& operator=(const PictureTiles&) = delete;

 private:
  struct Tile {
    GskRenderNode* node = nullptr;
    cairo_surface_t* pixels = nullptr;  // what the node draws, its rows tightly packed
  };

  void resize(int pixelWidth, int pixelHeight, int scale);
  bool draw(GskRenderNode* picture);

  int pixelWidth_ = 0;
  int pixelHeight_ = 0;
  int scale_ = 0;
  int tileSize_ = kTile;
  int columns_ = 0;
  cairo_surface_t* canvas_ = nullptr;  // this frame's whole picture
  std::vector<Tile> tiles_;
  std::vector<bool> changed_;  // this frame's, by tile
  size_t lastChanged_ = 0;
};

// A web view whose snapshot goes through PictureTiles while the engine draws on the CPU and GTK
// draws with cairo; otherwise it is the engine's view as it is.
GType tiled_web_view_get_type();

// The tiles of such a view, or nullptr for another widget.
const PictureTiles* tiledWebViewTiles(GtkWidget* widget);

}  // namespace tavrin
