import { showMessage } from './dialogs.js';
import { startConversion } from './progress.js';

const dropzone = document.getElementById('dropzone');
const browseButton = document.getElementById('browse-btn');

async function chooseFile() {
  let path;
  try {
    path = await window.__SHELL__.openFileDialog({
      multiple: false,
      filters: [{ name: 'PDF', extensions: ['pdf'] }],
    });
  } catch (error) {
    console.warn('Диалог выбора файла не открылся:', error);
    return;
  }
  if (path) startConversion(path);
}

export function attachDropzoneClicks() {
  dropzone.addEventListener('click', (event) => {
    if (event.target !== browseButton) chooseFile();
  });
  browseButton.addEventListener('click', (event) => {
    // One click, one dialog: the drop zone around the button must not open a second.
    event.stopPropagation();
    chooseFile();
  });
}

export function onDragEnter() {
  dropzone.classList.add('drag');
}

export function onDragLeave() {
  dropzone.classList.remove('drag');
}

export function onDragDrop({ payload }) {
  dropzone.classList.remove('drag');
  const paths = Array.isArray(payload?.paths) ? payload.paths : [];
  const pdf = paths.find((path) => typeof path === 'string' && path.toLowerCase().endsWith('.pdf'));
  if (pdf !== undefined) {
    startConversion(pdf);
  } else if (paths.length > 0) {
    showMessage('Нужен файл PDF.');
  }
}
