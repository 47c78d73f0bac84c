import { attachDropzone, onDragDrop, onDragEnter, onDragLeave } from './dropzone.js';
import { showMessage } from './dialogs.js';
import { refreshLibrary } from './library.js';
import {
  onCloseRequested, onConvertFinished, onConvertProgress, onConvertQueued, onConvertStage, onConvertStarted,
  showRunningConversions,
} from './progress.js';
import './tooltips.js';
import { checkForUpdates } from './update.js';
import { closeViewer } from './viewer.js';
import './focus_ring.js';

// A desktop program, not a web page: no picture or text is dragged out of it, and no browser
// menu opens (the cards have their own).
document.addEventListener('dragstart', (event) => event.preventDefault());
document.addEventListener('contextmenu', (event) => event.preventDefault());

async function start() {
  attachDropzone();
  document.getElementById('viewer-home').addEventListener('click', closeViewer);

  // One at a time, in this order: events of a conversion must be heard before a drop can start
  // one, and before the core is asked which conversions already run.
  const shell = window.__SHELL__;
  await shell.listen('convert-queued', onConvertQueued);
  await shell.listen('convert-started', onConvertStarted);
  await shell.listen('convert-stage', onConvertStage);
  await shell.listen('convert-progress', onConvertProgress);
  await shell.listen('convert-finished', onConvertFinished);
  await shell.listen('close-requested', onCloseRequested);
  await shell.listen('shell://drag-enter', onDragEnter);
  await shell.listen('shell://drag-leave', onDragLeave);
  await shell.listen('shell://drag-drop', onDragDrop);
  // Files opened from outside (the command line, a second start) are handled as a drop.
  await shell.listen('open-files', onDragDrop);
  await showRunningConversions();
  try {
    onDragDrop({ payload: await shell.call('take_opened_files') });
  } catch (error) {
    console.warn('Файлы из командной строки не получены:', error);
  }

  try {
    await refreshLibrary();
  } catch {
    // Without a readable data folder the empty state stays and no update is offered.
    return;
  }
  checkForUpdates();
  // Maps whose records were lost and listed again at this start: said once.
  const recovery = await shell.call('take_recovery_report').catch(() => null);
  if (recovery) await showMessage({ title: 'Библиотека восстановлена', text: recovery.text, kind: 'info' });
}

start();
