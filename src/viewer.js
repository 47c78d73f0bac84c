import { addLayer, setShown } from './layers.js';
import { tileUrl } from './map_base.js';
import { displayName } from './names.js';
import { seamlessCanvasDrawer } from './seamless_drawer.js';

const ZOOM_STEP = 1.4;
// One arrow press moves the map by this many screen pixels.
const PAN_STEP = 120;
// The view is remembered once it has been still this long, not on every frame of a movement.
const SAVE_DELAY_MS = 700;
// The closest the viewer zooms in, in the per cent it shows: one map pixel over eight pixels of
// the display, near enough to tell single pixels of the map apart.
const MAX_ZOOM_PERCENT = 800;
// A zoom within this fraction of a limit is at the limit (the library's sums are not exact).
const LIMIT_TOLERANCE = 1e-3;

const overlay = document.getElementById('viewer-overlay');
const nameEl = document.getElementById('viewer-name');
const zoomInButton = document.getElementById('osd-zoom-in');
const zoomOutButton = document.getElementById('osd-zoom-out');
const zoomField = document.getElementById('viewer-zoom');
const actualSizeButton = document.getElementById('viewer-actual');
const fitButton = document.getElementById('viewer-fit');
const rotateButton = document.getElementById('viewer-rotate');
const fullscreenButton = document.getElementById('viewer-fullscreen');
const keysButton = document.getElementById('viewer-keys');
const keysPanel = document.getElementById('viewer-keys-panel');

// The open map while the viewer shows one, else null: { viewer, record, restored, moved,
// saveTimer, lastSaved }.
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

// ---- the view in map terms: the same place and scale in any window size -------------------

const clamp = (value, low, high) => Math.min(high, Math.max(low, value));

function quarterTurns(degrees) {
  return (((Math.round(degrees / 90) * 90) % 360) + 360) % 360;
}

/** Where the view is going (the target of a running movement): centre in map pixels, map pixels
 * per screen pixel, rotation. Clamped to what the core accepts: zoomed far out the library lets
 * the centre leave the map. */
function viewOf(session) {
  const { viewer, record } = session;
  const item = viewer.world.getItemAt(0);
  if (!item) return null;
  const { viewport } = viewer;
  const centre = item.viewportToImageCoordinates(viewport.getCenter());
  const screenPerMap = item.viewportToImageZoom(viewport.getZoom());
  return {
    centre_x: clamp(centre.x, 0, record.width),
    centre_y: clamp(centre.y, 0, record.height),
    map_pixels_per_screen_pixel: clamp(1 / screenPerMap, 1 / 64, Math.max(record.width, record.height, 1)),
    rotation: quarterTurns(viewport.getRotation()),
  };
}

function applyView(viewer, view) {
  const item = viewer.world.getItemAt(0);
  const { viewport } = viewer;
  viewport.setRotation(view.rotation, true);
  viewport.zoomTo(item.imageToViewportZoom(1 / view.map_pixels_per_screen_pixel), null, true);
  viewport.panTo(item.imageToViewportCoordinates(view.centre_x, view.centre_y), true);
  viewport.applyConstraints(true);
}

function saveView(session) {
  clearTimeout(session.saveTimer);
  session.saveTimer = null;
  if (!session.restored) return;
  const view = viewOf(session);
  const text = view && JSON.stringify(view);
  if (!text || text === session.lastSaved) return;
  session.lastSaved = text;
  // Only remembered: a map deleted meanwhile or a full disk must not trouble the user.
  window.__SHELL__.call('save_map_view', { id: session.record.id, view }).catch(() => {
    session.lastSaved = null;
  });
}

function saveWhenStill(session) {
  if (!session.restored) return;
  clearTimeout(session.saveTimer);
  session.saveTimer = setTimeout(() => saveView(session), SAVE_DELAY_MS);
}

// ---- the zoom shown as a percentage -----------------------------------------------------------

// 100 % is one map pixel on one pixel of the display: on a display that scales the page, that is
// fewer than one of the page's pixels.
function percentOf(viewer, current) {
  const item = viewer.world.getItemAt(0);
  if (!item) return null;
  return item.viewportToImageZoom(viewer.viewport.getZoom(current)) * window.devicePixelRatio * 100;
}

function percentText(percent) {
  const rounded = percent < 10 ? Math.round(percent * 10) / 10 : Math.round(percent);
  return `${String(rounded).replace('.', ',')}\u00a0%`;
}

// What the user types into the field: a positive number, "," or "." before decimals, with or
// without the per cent sign; null for anything else.
function typedPercent(text) {
  const match = /^\s*(\d+(?:[.,]\d*)?|[.,]\d+)\s*%?\s*$/.exec(text);
  if (!match) return null;
  const percent = Number(match[1].replace(',', '.'));
  return Number.isFinite(percent) && percent > 0 ? percent : null;
}

// While the user types into the field, the zoom does not overwrite what they typed.
let zoomTyped = false;

function showZoom(viewer) {
  const percent = percentOf(viewer, true);
  if (percent === null || zoomTyped) return;
  zoomField.value = percentText(percent);
}

// + and − say when they are at their limit; still focusable (aria-disabled, not disabled), so the
// focus never falls out of the tool bar as the map reaches a limit.
function showZoomLimits(viewer) {
  const { viewport } = viewer;
  const target = viewport.getZoom();
  const atMost = target >= viewport.getMaxZoom() * (1 - LIMIT_TOLERANCE);
  const atLeast = target <= viewport.getMinZoom() * (1 + LIMIT_TOLERANCE);
  markAtLimit(zoomInButton, atMost);
  markAtLimit(zoomOutButton, atLeast);
}

// Called on every frame of a movement: the attribute is touched only when it changes, so the
// style is not worked out again for nothing.
function markAtLimit(button, atLimit) {
  const value = String(atLimit);
  if (button.getAttribute('aria-disabled') !== value) button.setAttribute('aria-disabled', value);
}

// ---- actions of the buttons and keys ------------------------------------------------------------

// Anything the user does before the remembered view arrives wins over it.
function byUser(action) {
  return () => {
    if (!current) return;
    current.moved = true;
    action(current.viewer);
  };
}

const zoomIn = byUser((viewer) => {
  viewer.viewport.zoomBy(ZOOM_STEP);
  viewer.viewport.applyConstraints();
});
const zoomOut = byUser((viewer) => {
  viewer.viewport.zoomBy(1 / ZOOM_STEP);
  viewer.viewport.applyConstraints();
});

function zoomToPercent(percent) {
  return byUser((viewer) => {
    const item = viewer.world.getItemAt(0);
    if (!item) return;
    viewer.viewport.zoomTo(item.imageToViewportZoom(percent / 100 / window.devicePixelRatio));
    viewer.viewport.applyConstraints();
  });
}
const actualSize = zoomToPercent(100);
const fit = byUser((viewer) => viewer.viewport.goHome());
// The target keeps growing (450, 540…) so that every turn animates clockwise; it is stored as a
// quarter turn.
const rotate = byUser((viewer) => viewer.viewport.setRotation(viewer.viewport.getRotation() + 90));
const rotateBack = byUser((viewer) => viewer.viewport.setRotation(viewer.viewport.getRotation() - 90));

function panByPixels(x, y) {
  return byUser((viewer) => {
    viewer.viewport.panBy(viewer.viewport.deltaPointsFromPixels(new window.OpenSeadragon.Point(x, y)));
    viewer.viewport.applyConstraints();
  });
}

// Full screen of the whole window through the page's own request: WebKit makes the window full
// screen, and the dialogs, which lie outside the viewer, stay visible in it.
function toggleFullscreen() {
  if (document.fullscreenElement) {
    document.exitFullscreen().catch(() => {});
  } else {
    document.documentElement.requestFullscreen().catch(() => {});
  }
}

function showFullscreenState() {
  const full = document.fullscreenElement !== null;
  const label = full ? 'Выйти из полного экрана' : 'Полный экран';
  fullscreenButton.title = `${label} (F11)`;
  fullscreenButton.setAttribute('aria-label', label);
}

document.addEventListener('fullscreenchange', showFullscreenState);

function showKeys(visible) {
  keysPanel.classList.toggle('hidden', !visible);
  keysButton.setAttribute('aria-expanded', String(visible));
}

const keysShown = () => !keysPanel.classList.contains('hidden');

// Escape undoes one thing at a time: the key list, then full screen, then the viewer itself.
function onEscape() {
  if (keysShown()) {
    showKeys(false);
  } else if (document.fullscreenElement) {
    document.exitFullscreen().catch(() => {});
  } else {
    closeViewer();
  }
}

// Letters by their place on the keyboard, so R and F work in the Russian layout too.
const LETTERS = { KeyR: rotate, KeyF: toggleFullscreen };
const SHIFTED_LETTERS = { KeyR: rotateBack };
const KEYS = {
  Escape: onEscape,
  F11: toggleFullscreen,
  '?': () => showKeys(!keysShown()),
  0: fit,
  1: actualSize,
  ArrowLeft: panByPixels(-PAN_STEP, 0),
  ArrowRight: panByPixels(PAN_STEP, 0),
  ArrowUp: panByPixels(0, -PAN_STEP),
  ArrowDown: panByPixels(0, PAN_STEP),
  '+': zoomIn,
  '=': zoomIn,
  '-': zoomOut,
  _: zoomOut,
  '−': zoomOut,
};

// The zoom field takes what is typed; Escape there gives up the typing and goes back to the map.
function onZoomFieldKey(event) {
  if (event.key !== 'Escape') return false;
  zoomTyped = false;
  if (current) showZoom(current.viewer);
  current?.viewer.canvas.focus({ preventScroll: true });
  return true;
}

// The viewer's keys, wherever focus is inside it (the map, a tool button).
function onViewerKey(event) {
  if (event.target === zoomField) return onZoomFieldKey(event);
  if (!current || event.ctrlKey || event.altKey || event.metaKey) return false;
  const action = (event.shiftKey ? SHIFTED_LETTERS : LETTERS)[event.code] || KEYS[event.key];
  if (!action) return false;
  action();
  return true;
}

addLayer('viewer', { elements: [overlay], onKey: onViewerKey });

// A button at its limit does nothing.
const unlessAtLimit = (button, action) => () => {
  if (button.getAttribute('aria-disabled') !== 'true') action();
};
zoomInButton.addEventListener('click', unlessAtLimit(zoomInButton, zoomIn));
zoomOutButton.addEventListener('click', unlessAtLimit(zoomOutButton, zoomOut));
actualSizeButton.addEventListener('click', actualSize);
fitButton.addEventListener('click', fit);

// Enter applies a typed zoom (beyond a limit: the limit); anything that is not a number puts the
// current zoom back, as does leaving the field.
zoomField.addEventListener('input', () => {
  zoomTyped = true;
});
zoomField.addEventListener('keydown', (event) => {
  if (event.key !== 'Enter' || !current) return;
  event.preventDefault();
  const percent = typedPercent(zoomField.value);
  zoomTyped = false;
  if (percent !== null) zoomToPercent(Math.min(percent, MAX_ZOOM_PERCENT))();
  showZoom(current.viewer);
  zoomField.select();
});
zoomField.addEventListener('blur', () => {
  zoomTyped = false;
  if (current) showZoom(current.viewer);
});
zoomField.addEventListener('focus', () => zoomField.select());
rotateButton.addEventListener('click', rotate);
fullscreenButton.addEventListener('click', toggleFullscreen);
keysButton.addEventListener('click', () => showKeys(!keysShown()));

// The window may close with a map open; what the view became since the last pause is kept.
window.addEventListener('pagehide', () => {
  if (current) saveView(current);
});

// The window's title names the open map; only a title, so a failure troubles nobody.
function nameWindowAfter(record) {
  window.__SHELL__.call('set_window_title', { map_name: record ? displayName(record.name) : null }).catch(() => {});
}

export function openViewer(record) {
  nameEl.textContent = displayName(record.name);
  zoomField.value = '';
  zoomTyped = false;
  showKeys(false);
  setShown(overlay, true);
  destroyCurrent();

  // Asked before the viewer is made: the answer usually comes before the first tiles are asked
  // for, so the map opens where it was left and not at its whole view first.
  const remembered = window.__SHELL__.call('get_map_view', { id: record.id }).catch(() => null);

  const viewer = window.OpenSeadragon({
    id: 'osd',
    prefixUrl: 'openseadragon/images/',
    showNavigationControl: false,
    showNavigator: true,
    navigatorPosition: 'BOTTOM_RIGHT',
    // In the library's terms: map pixels per pixel of the page.
    maxZoomPixelRatio: MAX_ZOOM_PERCENT / 100 / window.devicePixelRatio,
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
  const session = { viewer, record, restored: false, moved: false, saveTimer: null, lastSaved: null };
  current = session;
  // The page's keys only: the library's own would also mirror the map.
  viewer.addHandler('canvas-key', (event) => {
    event.preventDefaultAction = true;
  });
  for (const input of ['canvas-press', 'canvas-scroll', 'canvas-drag']) {
    viewer.addHandler(input, () => {
      session.moved = true;
    });
  }
  viewer.addHandler('viewport-change', () => {
    showZoom(viewer);
    showZoomLimits(viewer);
    saveWhenStill(session);
  });
  viewer.addHandler('resize', () => {
    showZoom(viewer);
    showZoomLimits(viewer);
  });
  viewer.addOnceHandler('open', async () => {
    showZoom(viewer);
    showZoomLimits(viewer);
    const view = await remembered;
    if (current !== session) return;
    if (view && !session.moved) applyView(viewer, view);
    session.restored = true;
    session.lastSaved = JSON.stringify(viewOf(session));
    showZoom(viewer);
    showZoomLimits(viewer);
  });
  viewer.canvas.focus({ preventScroll: true });
  nameWindowAfter(record);
}

export function closeViewer() {
  if (current) saveView(current);
  destroyCurrent();
  showKeys(false);
  if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
  setShown(overlay, false);
  nameWindowAfter(null);
}

function destroyCurrent() {
  if (current) {
    clearTimeout(current.saveTimer);
    current.viewer.destroy();
    current = null;
  }
}
