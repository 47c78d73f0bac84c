import { addLayer, setShown } from './layers.js';

const confirmOverlay = document.getElementById('confirm-overlay');
const confirmTitle = document.getElementById('confirm-title');
const confirmText = document.getElementById('confirm-text');
const okButton = document.getElementById('confirm-ok');
const cancelButton = document.getElementById('confirm-cancel');

const messageOverlay = document.getElementById('message-overlay');
const messageCard = document.getElementById('message-card');
const messageTitle = document.getElementById('message-title');
const messageText = document.getElementById('message-text');
const messageButton = document.getElementById('message-ok');

// The dialog shown now: its answers to Escape and to Enter away from its buttons.
let open = null;

addLayer('dialog', {
  elements: [confirmOverlay, messageOverlay],
  onKey(event) {
    if (!open || event.ctrlKey || event.altKey || event.metaKey) return false;
    if (event.key === 'Escape') {
      open.cancel();
      return true;
    }
    // Enter on a button presses that button, as the system's dialogs do; the default button
    // has focus when the dialog opens.
    if (event.key === 'Enter' && !(document.activeElement instanceof HTMLButtonElement)) {
      open.accept();
      return true;
    }
    return false;
  },
});

// The dialogs share the screen: a request made while one is open (the update offer arriving
// while a deletion is being confirmed) waits for its turn, so one key or click never answers two
// questions.
let lastTurn = Promise.resolve();

function inTurn(ask) {
  const turn = lastTurn.then(ask);
  lastTurn = turn.catch(() => {});
  return turn;
}

/**
 * Shows a dialog and resolves with `answerOf(button)` for the button pressed, or `cancelAnswer`
 * for Escape and a click on the dimmed backdrop. Focus starts on `defaultButton`, stays in the
 * dialog, and goes back where it was afterwards; handlers are detached so the next use starts
 * clean.
 */
function runDialog(overlay, buttons, defaultButton, cancelAnswer) {
  return new Promise((resolve) => {
    const handlers = buttons.map(([button, answer]) => [button, () => finish(answer)]);
    const onBackdrop = (event) => {
      if (event.target === overlay) finish(cancelAnswer);
    };
    function finish(answer) {
      open = null;
      for (const [button, handler] of handlers) button.removeEventListener('click', handler);
      overlay.removeEventListener('click', onBackdrop);
      setShown(overlay, false);
      resolve(answer);
    }
    for (const [button, handler] of handlers) button.addEventListener('click', handler);
    overlay.addEventListener('click', onBackdrop);
    open = {
      cancel: () => finish(cancelAnswer),
      accept: () => defaultButton.click(),
    };
    setShown(overlay, true);
    defaultButton.focus();
  });
}

/**
 * Asks the user to confirm; resolves true for the confirm button, false for the cancel button,
 * Escape, or a click on the dimmed backdrop. Focus starts on the confirm button, except for a
 * dangerous one: then on "Отмена", so that a key pressed once too often destroys nothing.
 */
export function confirmDialog(title, text, okLabel = 'Удалить', okStyle = 'danger') {
  return inTurn(() => {
    confirmTitle.textContent = title;
    confirmText.textContent = text;
    okButton.textContent = okLabel;
    okButton.className = `btn ${okStyle}`;
    cancelButton.textContent = 'Отмена';
    cancelButton.className = 'btn ghost';
    const defaultButton = okStyle === 'danger' ? cancelButton : okButton;
    return runDialog(confirmOverlay, [[okButton, true], [cancelButton, false]], defaultButton, false);
  });
}

/**
 * Asks a question with two answers in the confirmation's look; resolves 'ok' for the first
 * button (or Enter), 'other' for the second, null for Escape or a click on the dimmed backdrop.
 * `otherStyle` 'danger' marks the second answer as the one that loses something.
 */
export function chooseDialog(title, text, okLabel, otherLabel, { otherStyle = 'ghost' } = {}) {
  return inTurn(() => {
    confirmTitle.textContent = title;
    confirmText.textContent = text;
    okButton.textContent = okLabel;
    okButton.className = 'btn primary';
    cancelButton.textContent = otherLabel;
    cancelButton.className = `btn ${otherStyle}`;
    return runDialog(confirmOverlay, [[okButton, 'ok'], [cancelButton, 'other']], okButton, null);
  });
}

/**
 * Shows a message in the page's own box: `kind` 'error' (the default) or 'info' sets its look.
 * Resolves once the user closed it (its button, Enter, Escape or the backdrop).
 */
export function showMessage({ title, text = '', kind = 'error' }) {
  return inTurn(() => {
    messageCard.className = `dialog-card message-card ${kind}`;
    messageTitle.textContent = title;
    messageText.textContent = text;
    messageText.classList.toggle('hidden', text === '');
    return runDialog(messageOverlay, [[messageButton, undefined]], messageButton, undefined);
  });
}
