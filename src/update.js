import { confirmDialog } from './dialogs.js';
import { addLayer, setShown } from './layers.js';

const DOWNLOADING = 'Загрузка обновления…';

const overlay = document.getElementById('progress-overlay');
const stageEl = document.getElementById('progress-stage');
const bar = document.getElementById('progress-bar');
const pctEl = document.getElementById('progress-pct');

// The overlay only waits: it has no controls, and no key reaches what it covers.
addLayer('progress', { elements: [overlay] });

/** Hiding changes nothing else; showing sets the stage and the percentage (0..100). */
function showProgress(visible, stage, percent = 0) {
  setShown(overlay, visible);
  if (!visible) return;
  stageEl.textContent = stage;
  bar.style.width = `${percent}%`;
  // Math.round takes halves up, as the label must.
  pctEl.textContent = `${Math.round(percent)}%`;
}

function offerText(update) {
  const question = 'Обновить сейчас? Приложение перезапустится после установки.';
  return update.body ? `${update.body} ${question}` : question;
}

async function downloadAndInstall(update) {
  let expected = 0;
  let received = 0;
  showProgress(true, DOWNLOADING, 0);
  await update.downloadAndInstall((progress) => {
    switch (progress?.event) {
      case 'Started':
        expected = progress.data?.contentLength ?? 0;
        break;
      case 'Progress':
        received += progress.data?.chunkLength ?? 0;
        showProgress(true, DOWNLOADING, expected !== 0 ? (received / expected) * 100 : 0);
        break;
      case 'Finished':
        showProgress(true, 'Установка и перезапуск…', 100);
        break;
      default:
        break;
    }
  });
}

/** Offers a newer version once per start; every failure ends the flow quietly. */
export async function checkForUpdates() {
  const shell = window.__SHELL__;
  if (typeof shell.checkForUpdate !== 'function') return;
  let downloading = false;
  try {
    const update = await shell.checkForUpdate();
    if (!update || update.available !== true) return;
    const agreed = await confirmDialog(
      `Доступна версия Plexora ${update.version}`,
      offerText(update),
      'Обновить',
      'primary',
    );
    if (!agreed) return;
    downloading = true;
    await downloadAndInstall(update);
    if (typeof shell.relaunch === 'function') await shell.relaunch();
  } catch (error) {
    if (downloading) showProgress(false);
    console.warn('Проверка обновлений не удалась:', error);
  }
}
