// The page's own tooltips in place of the system's: the system draws its tooltip under the
// pointer, over the card's own name and date, over a menu opened meanwhile, and leaves it standing
// over the viewer a click on a card opened. Ours sits beside what it explains (below it, or above
// when there is no room), never over it, and goes at the first click, key or scroll.

// How long the pointer rests on an element before its tip shows, as the system's do.
const SHOW_AFTER_MS = 600;
const GAP = 6;

const tip = document.createElement('div');
tip.className = 'tip hidden';
tip.setAttribute('role', 'tooltip');
document.body.append(tip);

// The element under the pointer whose title was taken (so the system shows none) and the timer
// that shows ours.
let owner = null;
let timer = 0;

function hideTip() {
  clearTimeout(timer);
  timer = 0;
  tip.classList.add('hidden');
}

// Gives the title back: it is the element's, and read by whoever asks for it.
function release() {
  hideTip();
  if (owner && owner.dataset.tip !== undefined) {
    owner.setAttribute('title', owner.dataset.tip);
    delete owner.dataset.tip;
  }
  owner = null;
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
  // Nothing explains what lies under a menu, a dialog or the viewer's canvas being dragged.
  if (document.querySelector('#card-menu:not(.hidden), .dialog-overlay:not(.hidden)')) return;
  // Nor does anything covered by a layer above it (the viewer opened by the click on a card).
  if (!element.isConnected || owner !== element || element.closest('[inert]')) return;
  tip.textContent = element.dataset.tip;
  place(element);
}

document.addEventListener('pointerover', (event) => {
  const element = event.target instanceof Element ? event.target.closest('[title]') : null;
  if (!element || element === owner) return;
  release();
  const text = element.getAttribute('title');
  if (!text) return;
  owner = element;
  element.dataset.tip = text;
  element.removeAttribute('title');
  timer = setTimeout(() => showFor(element), SHOW_AFTER_MS);
});

document.addEventListener('pointerout', (event) => {
  if (owner && !(event.relatedTarget instanceof Node && owner.contains(event.relatedTarget))) release();
});

// A click may come without a pointerdown (WebKit leaves it out after a right click).
for (const type of ['pointerdown', 'mousedown', 'keydown', 'wheel', 'contextmenu']) {
  document.addEventListener(type, hideTip, true);
}
window.addEventListener('scroll', hideTip, true);
window.addEventListener('blur', release);
