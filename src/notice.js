import { addLayer, keyboardOwner, setShown } from './layers.js';

// How long the chance to undo lasts.
export const UNDO_NOTICE_MS = 10000;

const notice = document.getElementById('undo-notice');
const message = document.getElementById('undo-notice-text');
const undoButton = document.getElementById('undo-notice-undo');
const closeButton = document.getElementById('undo-notice-close');

// The notice on screen: { undo, gone, timer }, else null.
let current = null;

// Passive: its buttons are reached with Tab after the controls of the layer beneath, and the
// keys stay with that layer.
addLayer('notice', { elements: [notice], passive: true });

function hide() {
  const shown = current;
  current = null;
  clearTimeout(shown.timer);
  const hadFocus = notice.contains(document.activeElement);
  setShown(notice, false);
  if (hadFocus) document.activeElement?.blur();
  return shown;
}

/** Takes the notice away: the chance to undo is over (`gone` runs). */
export function dismissUndoNotice() {
  if (current) hide().gone();
}

function undo() {
  if (current) hide().undo();
}

/**
 * Shows `text` with "Отменить" for UNDO_NOTICE_MS. `undo` runs for the button or Ctrl+Z; `gone`
 * when the notice goes any other way: the time is up, its close button, or a newer notice.
 */
export function showUndoNotice(text, { undo: onUndo, gone }) {
  dismissUndoNotice();
  message.textContent = text;
  current = { undo: onUndo, gone, timer: setTimeout(dismissUndoNotice, UNDO_NOTICE_MS) };
  setShown(notice, true);
}

undoButton.addEventListener('click', undo);
closeButton.addEventListener('click', dismissUndoNotice);

// Ctrl+Z undoes, as in any editor, except in a text field (where it undoes the typing) and while
// a dialog or the menu has the keys. By the key's place, so also in the Russian layout.
document.addEventListener('keydown', (event) => {
  if (!current || event.code !== 'KeyZ' || !event.ctrlKey || event.shiftKey || event.altKey || event.metaKey) return;
  if (event.target instanceof HTMLInputElement || event.target instanceof HTMLTextAreaElement) return;
  if (!['library', 'viewer'].includes(keyboardOwner())) return;
  event.preventDefault();
  if (!event.repeat) undo();
});
