import { attachDropzoneClicks, onDragDrop, onDragEnter, onDragLeave } from './dropzone.js';
import { refreshLibrary } from './library.js';
import { onConvertProgress, onConvertStage } from './progress.js';
import { checkForUpdates } from './update.js';
import { closeViewer } from './viewer.js';

async function start() {
  attachDropzoneClicks();
  document.getElementById('viewer-home').addEventListener('click', closeViewer);

  // One at a time, in this order: events of a conversion must be heard before a drop can start one.
  const shell = window.__SHELL__;
  await shell.listen('convert-stage', onConvertStage);
  await shell.listen('convert-progress', onConvertProgress);
  await shell.listen('shell://drag-enter', onDragEnter);
  await shell.listen('shell://drag-leave', onDragLeave);
  await shell.listen('shell://drag-drop', onDragDrop);

  try {
    await refreshLibrary();
  } catch {
    // Without a readable data folder the empty state stays and no update is offered.
    return;
  }
  checkForUpdates();
}

start();
