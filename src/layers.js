// The page's layers, from the bottom up: the library, the update's progress, the viewer, the
// conversion queue, the undo notice, the dialogs, the card menu. The topmost layer on screen owns the keyboard; everything beneath it is
// inert (no focus, no clicks), so Tab and the arrows never reach what the user cannot see. A
// passive layer (the queue, the notice) never owns the keyboard: it stays usable above the layer that does.

// Their order on screen, bottom first, as styles.css stacks them; modules add their layer
// whenever they load.
const ORDER = ['library', 'progress', 'viewer', 'queue', 'notice', 'dialog', 'menu'];

const layers = [];
// The layer that owned the keyboard when the layers were last brought up to date.
let currentTop = null;

/**
 * Adds the layer `name` (one of ORDER). `elements`: what the layer shows (it is on screen while
 * one of them lacks the .hidden class, or always); `onKey`: its keys (return true for a key it
 * took); `refocus(element)`: puts focus back on what had it before a layer above covered it,
 * when that element has since been replaced.
 */
export function addLayer(name, {
  elements, alwaysShown = false, passive = false, onKey = () => false, refocus = null,
}) {
  const layer = { name, elements, alwaysShown, passive, onKey, refocus, lastFocus: null };
  layers.push(layer);
  layers.sort((a, b) => ORDER.indexOf(a.name) - ORDER.indexOf(b.name));
  refreshLayers();
}

function shown(layer) {
  return layer.alwaysShown || layer.elements.some((element) => !element.classList.contains('hidden'));
}

function topLayer() {
  for (let index = layers.length - 1; index >= 0; index -= 1) {
    if (!layers[index].passive && shown(layers[index])) return layers[index];
  }
  return null;
}

function contains(layer, node) {
  return layer.elements.some((element) => element.contains(node));
}

function restoreFocus(layer) {
  const previous = layer.lastFocus;
  layer.lastFocus = null;
  if (previous && previous.isConnected) {
    previous.focus({ preventScroll: true });
  } else if (previous && layer.refocus) {
    layer.refocus(previous);
  }
}

/** Makes what lies under the topmost shown layer inert, and gives focus back to a layer that
 * comes to the top again where it was before it was covered. */
export function refreshLayers() {
  const top = topLayer();
  const changed = top !== currentTop;
  const active = document.activeElement;
  if (changed && currentTop && active && contains(currentTop, active)
      && layers.indexOf(top) > layers.indexOf(currentTop)) {
    currentTop.lastFocus = active;
  }
  const topIndex = layers.indexOf(top);
  layers.forEach((layer, index) => {
    for (const element of layer.elements) element.inert = index < topIndex;
  });
  currentTop = top;
  if (changed && top && top.lastFocus) restoreFocus(top);
}

/** The name of the layer that owns the keyboard now, or null. */
export function keyboardOwner() {
  return topLayer()?.name ?? null;
}

/** Shows or hides a layer's element and brings the layers up to date at once, so focus can be
 * placed in the layer that is on top now. */
export function setShown(element, visible) {
  element.classList.toggle('hidden', !visible);
  refreshLayers();
}

function isFocusable(element) {
  if (element.disabled || element.inert || element.closest('[inert], .hidden')) return false;
  const box = element.getBoundingClientRect();
  return box.width > 0 && box.height > 0;
}

function focusableIn(layer) {
  const selector = 'button, [href], [tabindex]:not([tabindex="-1"])';
  return layer.elements.flatMap((element) => [...element.querySelectorAll(selector)])
    .filter((element) => element.tabIndex >= 0 && isFocusable(element));
}

// Tab walks the top layer's controls in reading order, then those of passive layers shown above
// it, and wraps at either end: focus never leaves the page for the window around it, nor slips
// under a dialog.
function moveFocusWithTab(layer, event) {
  const level = layers.indexOf(layer);
  const passiveAbove = layers.filter((other, index) => index > level && other.passive && shown(other));
  const controls = [layer, ...passiveAbove].flatMap(focusableIn);
  event.preventDefault();
  if (controls.length === 0) return;
  const at = controls.indexOf(document.activeElement);
  const step = event.shiftKey ? -1 : 1;
  const next = at < 0 ? (event.shiftKey ? controls.length - 1 : 0) : (at + step + controls.length) % controls.length;
  controls[next].focus();
}

document.addEventListener('keydown', (event) => {
  const top = topLayer();
  if (!top) return;
  if (top.onKey(event)) {
    event.preventDefault();
    event.stopPropagation();
  } else if (event.key === 'Tab' && !event.ctrlKey && !event.altKey && !event.metaKey) {
    moveFocusWithTab(top, event);
  }
}, true);
