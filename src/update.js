import { confirmDialog } from './dialogs.js';
import { showProgress } from './progress.js';

const DOWNLOADING = 'Загрузка обновления…';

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
    // The overlay is the download's only while it runs: a conversion that a page loaded again
    // found running keeps its own.
    if (downloading) showProgress(false);
    console.warn('Проверка обновлений не удалась:', error);
  }
}
