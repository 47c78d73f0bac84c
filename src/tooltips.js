// The page's own tooltips for `title` attributes (the window shows none of the system's): the
// system's sat under the pointer, over the card's own name and date, over a menu opened
// meanwhile, and stayed over the viewer a click on a card had opened. Ours sits beside what it
// explains (below it, or above when there is no room), never over it, and goes at the first
// press, key or scroll.

// How long the pointer rests on an element before its tip shows, as the system's do.
const SHOW_AFTER_MS = 600;
const GAP = 6;

const tip = document.createElement('div');
tip.className = 'tip hidden';
tip.setAttribute('role', 'tooltip');
document.body.append(tip);

// The element with a title under the pointer, and the timer that shows its tip.
let owner = null;
let timer = 0;

function hideTip() {
  clearTimeout(timer);
  timer = 0;
  tip.classList.add('hidden');
}

function place(element) {
  const box = element.getBoundingClientRect();
  tip.classList.remove('hidden');
  const width = tip.offsetWidth;
  const height = tip.offsetHeight;
  const below = box.bottom + GAP + height <= window.innerHeight;
  const top = below ? box.bottom + GAP : Math.max(GAP, box.top - GAP - height);
  const left = Math.min(Math.max(GAP, box.left + (box.width - width) / 2), window.innerWidth - width - GAP);
  tip.style.top = `${top}px`;
  tip.style.left = `${left}px`;
}

function showFor(element) {
  timer = 0;
  // Nothing explains what lies under a menu or a dialog, nor what a layer above covers (the
  // viewer opened by the click on a card).
  if (document.querySelector('#card-menu:not(.hidden), .dialog-overlay:not(.hidden)')) return;
  if (!element.isConnected || owner !== element || element.closest('[inert]')) return;
  // Read now: the page may have changed it while the pointer rested (full screen on, off).
  const text = element.getAttribute('title');
  if (!text) return;
  tip.textContent = text;
  place(element);
}

document.addEventListener('pointerover', (event) => {
  const element = event.target instanceof Element ? event.target.closest('[title]') : null;
  if (element === owner) return;
  hideTip();
  owner = element;
  if (element) timer = setTimeout(() => showFor(element), SHOW_AFTER_MS);
});

document.addEventListener('pointerout', (event) => {
  if (owner && !(event.relatedTarget instanceof Node && owner.contains(event.relatedTarget))) {
    hideTip();
    owner = null;
  }
});

// A click may come without a pointerdown (WebKit leaves it out after a right click).
for (const type of ['pointerdown', 'mousedown', 'keydown', 'wheel', 'contextmenu']) {
  document.addEventListener(type, hideTip, true);
}
window.addEventListener('scroll', hideTip, true);
window.addEventListener('blur', hideTip);
