// The focus ring shows whenever the keys move the focus, whatever the mouse did before: WebKit's
// :focus-visible stays off after a click even when Tab or an arrow moves the focus next. The
// root carries the class `keys` from a key press to the next press of the mouse or a finger, and
// the style sheet draws the ring for `.keys :focus` as well as for :focus-visible.

const root = document.documentElement;
const MODIFIERS = new Set(['Shift', 'Control', 'Alt', 'Meta', 'AltGraph', 'CapsLock']);

document.addEventListener('keydown', (event) => {
  if (!MODIFIERS.has(event.key)) root.classList.add('keys');
}, true);
document.addEventListener('pointerdown', () => root.classList.remove('keys'), true);
