import { showMessage } from './dialogs.js';
import { fileName } from './html.js';
import { startConversion } from './progress.js';

const dropzone = document.getElementById('dropzone');
const browseButton = document.getElementById('browse-btn');

// How many names of refused files a message lists before it stops.
const NAMES_SHOWN = 3;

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

export function attachDropzone() {
  dropzone.addEventListener('click', (event) => {
    if (event.target !== browseButton) chooseFile();
  });
  browseButton.addEventListener('click', (event) => {
    // One click, one dialog: the drop zone around the button must not open a second.
    event.stopPropagation();
    chooseFile();
  });
  dropzone.addEventListener('keydown', (event) => {
    if (event.target !== dropzone || (event.key !== 'Enter' && event.key !== ' ')) return;
    event.preventDefault();
    chooseFile();
  });
}

export function onDragEnter() {
  dropzone.classList.add('drag');
}

export function onDragLeave() {
  dropzone.classList.remove('drag');
}

function refusedText(paths) {
  const names = paths.slice(0, NAMES_SHOWN).map((path) => `«${fileName(path)}»`).join(', ');
  const more = paths.length > NAMES_SHOWN ? ' и другие' : '';
  return `${names}${more} — не PDF. Перетащите сюда PDF карты зонирования.`;
}

export function onDragDrop({ payload }) {
  dropzone.classList.remove('drag');
  const paths = Array.isArray(payload?.paths) ? payload.paths.filter((path) => typeof path === 'string') : [];
  const pdf = paths.find((path) => path.toLowerCase().endsWith('.pdf'));
  if (pdf !== undefined) {
    startConversion(pdf);
  } else if (paths.length > 0) {
    showMessage({ title: 'Нужен файл PDF', text: refusedText(paths) });
  }
}
