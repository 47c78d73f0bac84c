import { addLayer, setShown } from './layers.js';

const menu = document.getElementById('card-menu');
const items = [...menu.querySelectorAll('.menu-item')];

// What the open menu does for each item, by its data-action; null while the menu is closed.
let actions = null;

function close() {
  if (!actions) return;
  actions = null;
  setShown(menu, false);
}

function choose(item) {
  const action = actions?.[item.dataset.action];
  close();
  if (action) action();
}

// The keys and the pointer share one highlight: the focused item. Enter runs that one, never
// another that the pointer passed over.
function highlighted() {
  return items.includes(document.activeElement) ? document.activeElement : null;
}

function moveFocus(step) {
  const at = items.indexOf(document.activeElement);
  items[(at + step + items.length) % items.length].focus();
}

addLayer('menu', {
  elements: [menu],
  onKey(event) {
    switch (event.key) {
      case 'Escape':
      case 'Tab':
        close();
        return true;
      case 'ArrowDown':
        moveFocus(1);
        return true;
      case 'ArrowUp':
        moveFocus(-1);
        return true;
      case 'Home':
        items[0].focus();
        return true;
      case 'End':
        items[items.length - 1].focus();
        return true;
      case 'Enter':
      case ' ': {
        const item = highlighted();
        if (item && !event.repeat) choose(item);
        return true;
      }
      default:
        return false;
    }
  },
});

// Only a pointer that really moved takes the highlight: the web view also sends a move, at the
// same place, after the page changes under a resting pointer (the focus ring a key turns on),
// which would take the highlight back from the keys.
let lastPointer = null;
for (const item of items) {
  item.addEventListener('click', () => choose(item));
  item.addEventListener('pointermove', (event) => {
    const moved = !lastPointer || lastPointer.x !== event.screenX || lastPointer.y !== event.screenY;
    lastPointer = { x: event.screenX, y: event.screenY };
    if (moved && actions && document.activeElement !== item) item.focus({ preventScroll: true });
  });
}

// Any press outside the menu, losing the window, resizing or scrolling closes it, as a system
// menu would.
document.addEventListener('pointerdown', (event) => {
  if (actions && !menu.contains(event.target)) close();
}, true);
window.addEventListener('blur', close);
window.addEventListener('resize', close);
document.addEventListener('scroll', close, true);

/**
 * Opens the card menu at a point of the window (kept inside it), with `open`, `rename` and
 * `remove` as the actions of its items; the first item takes focus, and focus goes back to the
 * card when the menu closes (before the chosen action runs).
 */
export function openCardMenu(x, y, { open, rename, remove }) {
  actions = { open, rename, delete: remove };
  menu.style.left = '0px';
  menu.style.top = '0px';
  setShown(menu, true);
  const box = menu.getBoundingClientRect();
  menu.style.left = `${Math.max(4, Math.min(x, window.innerWidth - box.width - 4))}px`;
  menu.style.top = `${Math.max(4, Math.min(y, window.innerHeight - box.height - 4))}px`;
  items[0].focus();
}
