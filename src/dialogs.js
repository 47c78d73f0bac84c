const overlay = document.getElementById('confirm-overlay');
const titleEl = document.getElementById('confirm-title');
const textEl = document.getElementById('confirm-text');
const okButton = document.getElementById('confirm-ok');
const cancelButton = document.getElementById('confirm-cancel');

// The dialog has one set of elements: a request made while it is open (the update offer arriving
// while a deletion is being confirmed) waits for its turn, so one click never answers two questions.
let lastTurn = Promise.resolve();

/**
 * Asks the user to confirm; resolves true for the confirm button, false for the cancel button
 * or a click on the dimmed backdrop. Handlers are detached afterwards so the next use starts clean.
 */
export function confirmDialog(title, text, okLabel = 'Удалить', okStyle = 'danger') {
  const turn = lastTurn.then(() => ask(title, text, okLabel, okStyle));
  lastTurn = turn;
  return turn;
}

function ask(title, text, okLabel, okStyle) {
  titleEl.textContent = title;
  textEl.textContent = text;
  okButton.textContent = okLabel;
  okButton.className = `btn ${okStyle}`;
  overlay.classList.remove('hidden');

  return new Promise((resolve) => {
    const onOk = () => finish(true);
    const onCancel = () => finish(false);
    const onBackdrop = (event) => {
      if (event.target === overlay) finish(false);
    };
    function finish(answer) {
      overlay.classList.add('hidden');
      okButton.removeEventListener('click', onOk);
      cancelButton.removeEventListener('click', onCancel);
      overlay.removeEventListener('click', onBackdrop);
      resolve(answer);
    }
    okButton.addEventListener('click', onOk);
    cancelButton.addEventListener('click', onCancel);
    overlay.addEventListener('click', onBackdrop);
  });
}

/** Shows a text in the system's message box; the shell does not block the script while it is open. */
export function showMessage(text) {
  window.alert(text);
}
