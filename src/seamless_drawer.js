// The viewer library's 2D canvas drawer with every tile placed on whole screen pixels.
//
// The library draws each tile at the fractional place and size the zoom gives it. The canvas then
// covers the pixel column where two tiles meet only partly from each side, and the two partial
// covers never add up to a full one: the dark background shows through as a faint line at every
// tile edge, which on a zoning map reads as a boundary. Rounding both edges of each tile to the
// nearest pixel (the left edge of one and the right edge of its neighbour are the same number, so
// they round alike) makes neighbours meet exactly, with the stored tiles unchanged. A tile is
// stretched or shrunk by less than a pixel for it, which the eye cannot tell.

/** A drawer class for the library's `drawer` option, built on the given library object. */
export function seamlessCanvasDrawer(OpenSeadragon) {
  return class SeamlessCanvasDrawer extends OpenSeadragon.CanvasDrawer {
    _drawTileToCanvas(tile, context, tiledImage, scale, translate, shouldRound, source) {
      const { position, size } = tile;
      // The library turns the tile's place into canvas pixels as pixel ratio × scale + translate;
      // the rounded edges are taken back through the same steps, so that it lands on them.
      const factor = OpenSeadragon.pixelDensityRatio * (typeof scale === 'number' ? scale : 1);
      const shift = translate instanceof OpenSeadragon.Point ? translate : new OpenSeadragon.Point(0, 0);
      const left = Math.round(position.x * factor + shift.x);
      const top = Math.round(position.y * factor + shift.y);
      const right = Math.round((position.x + size.x) * factor + shift.x);
      const bottom = Math.round((position.y + size.y) * factor + shift.y);
      tile.position = new OpenSeadragon.Point((left - shift.x) / factor, (top - shift.y) / factor);
      tile.size = new OpenSeadragon.Point((right - left) / factor, (bottom - top) / factor);
      try {
        super._drawTileToCanvas(tile, context, tiledImage, scale, translate, shouldRound, source);
      } finally {
        tile.position = position;
        tile.size = size;
      }
    }
  };
}
