import { showMessage } from './dialogs.js';
import { errorText } from './html.js';
import { refreshLibrary } from './library.js';

const overlay = document.getElementById('progress-overlay');
const stageEl = document.getElementById('progress-stage');
const bar = document.getElementById('progress-bar');
const pctEl = document.getElementById('progress-pct');

/** Callers keep p within 0..100; Math.round takes halves up, as the label must. */
export function setPercent(p) {
  bar.style.width = `${p}%`;
  pctEl.textContent = `${Math.round(p)}%`;
}

/** Hiding changes nothing else; showing replaces the stage only when one is given. */
export function showProgress(visible, stage, percent = 0) {
  if (!visible) {
    overlay.classList.add('hidden');
    return;
  }
  overlay.classList.remove('hidden');
  if (stage) stageEl.textContent = stage;
  setPercent(percent);
}

export async function startConversion(path) {
  showProgress(true, 'Подготовка…', 0);
  try {
    await window.__SHELL__.call('convert_pdf', { path });
    await refreshLibrary();
  } catch (error) {
    showMessage(`Не удалось обработать PDF:\n${errorText(error)}`);
  } finally {
    showProgress(false);
  }
}

export function onConvertStage({ payload }) {
  overlay.classList.remove('hidden');
  stageEl.textContent = payload;
}

export function onConvertProgress({ payload }) {
  const { done, total } = payload ?? {};
  if (total > 0) setPercent((done / total) * 100);
}
