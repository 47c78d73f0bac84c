import { addLayer, setShown } from './layers.js';
import { tileUrl } from './map_base.js';
import { seamlessCanvasDrawer } from './seamless_drawer.js';

const ZOOM_STEP = 1.4;
// One arrow press moves the map by this many screen pixels.
const PAN_STEP = 120;

const overlay = document.getElementById('viewer-overlay');
const nameEl = document.getElementById('viewer-name');
const zoomInButton = document.getElementById('osd-zoom-in');
const zoomOutButton = document.getElementById('osd-zoom-out');

// The one live viewer instance while a map is open; null while the viewer is closed.
let current = null;

function tileSourceOf(record) {
  return {
    width: record.width,
    height: record.height,
    tileSize: record.tile_size,
    tileOverlap: 0,
    minLevel: 0,
    maxLevel: record.max_level,
    getTileUrl: (level, x, y) => tileUrl(record.id, level, x, y),
  };
}

function zoomAboutCentre(viewer, factor) {
  viewer.viewport.zoomBy(factor);
  viewer.viewport.applyConstraints();
}

function panByPixels(viewer, x, y) {
  viewer.viewport.panBy(viewer.viewport.deltaPointsFromPixels(new window.OpenSeadragon.Point(x, y)));
  viewer.viewport.applyConstraints();
}

// The viewer's keys, wherever focus is inside it (the map, a tool button): Escape closes it, the
// arrows pan and + / − zoom about the centre, like the tool bar's buttons.
function onViewerKey(event) {
  if (!current || event.ctrlKey || event.altKey || event.metaKey) return false;
  switch (event.key) {
    case 'Escape': closeViewer(); return true;
    case 'ArrowLeft': panByPixels(current, -PAN_STEP, 0); return true;
    case 'ArrowRight': panByPixels(current, PAN_STEP, 0); return true;
    case 'ArrowUp': panByPixels(current, 0, -PAN_STEP); return true;
    case 'ArrowDown': panByPixels(current, 0, PAN_STEP); return true;
    case '+':
    case '=':
      zoomAboutCentre(current, ZOOM_STEP);
      return true;
    case '-':
    case '_':
    case '−':
      zoomAboutCentre(current, 1 / ZOOM_STEP);
      return true;
    default:
      return false;
  }
}

addLayer('viewer', { elements: [overlay], onKey: onViewerKey });

export function openViewer(record) {
  nameEl.textContent = record.name;
  setShown(overlay, true);
  destroyCurrent();

  const viewer = window.OpenSeadragon({
    id: 'osd',
    prefixUrl: 'openseadragon/images/',
    showNavigationControl: false,
    showNavigator: true,
    navigatorPosition: 'BOTTOM_RIGHT',
    maxZoomPixelRatio: 2.5,
    zoomPerScroll: 1.25,
    animationTime: 0.6,
    // The 2D canvas drawer, not the library's first choice of WebGL: where WebGL is rendered in
    // software (no GPU, remote and virtual displays) the canvas drawer shows the first view of a
    // large map in about half the time, and it never needs the tiles to be read back. Ours
    // places tiles on whole pixels, so that neighbours meet without a seam at any zoom.
    drawer: seamlessCanvasDrawer(window.OpenSeadragon),
    // The library starts one tile load per frame; where frames are slow that alone spreads the
    // first view of a large map over seconds. Asking for a screenful at once keeps it near 0.1 s.
    maxTilesPerFrame: 16,
    tileSources: tileSourceOf(record),
  });
  current = viewer;
  // The page's keys only: the library's own also rotate and mirror the map.
  viewer.addHandler('canvas-key', (event) => {
    event.preventDefaultAction = true;
  });
  viewer.canvas.focus({ preventScroll: true });

  // Assigned, not added: each open replaces the previous map's action so presses never pile up.
  zoomInButton.onclick = () => zoomAboutCentre(viewer, ZOOM_STEP);
  zoomOutButton.onclick = () => zoomAboutCentre(viewer, 1 / ZOOM_STEP);
}

export function closeViewer() {
  destroyCurrent();
  setShown(overlay, false);
}

function destroyCurrent() {
  if (current) {
    current.destroy();
    current = null;
  }
}
