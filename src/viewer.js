import { tileUrl } from './map_base.js';

const ZOOM_STEP = 1.4;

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

export function openViewer(record) {
  nameEl.textContent = record.name;
  overlay.classList.remove('hidden');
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
    // software (no GPU, remote and virtual displays) the WebGL drawer opens a large map in seconds
    // and pans at a few frames per second, while the canvas drawer stays smooth everywhere.
    drawer: 'canvas',
    tileSources: tileSourceOf(record),
  });
  current = viewer;

  // Assigned, not added: each open replaces the previous map's action so presses never pile up.
  zoomInButton.onclick = () => zoomAboutCentre(viewer, ZOOM_STEP);
  zoomOutButton.onclick = () => zoomAboutCentre(viewer, 1 / ZOOM_STEP);
}

export function closeViewer() {
  overlay.classList.add('hidden');
  destroyCurrent();
}

function destroyCurrent() {
  if (current) {
    current.destroy();
    current = null;
  }
}
