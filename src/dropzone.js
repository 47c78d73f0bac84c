import { showMessage } from './dialogs.js';
import { fileName } from './html.js';
import { startConversion } from './progress.js';

const dropzone = document.getElementById('dropzone');
const browseButton = document.getElementById('browse-btn');

// How many names of refused files a message lists before it stops.
const NAMES_SHOWN = 3;

// The dialog's own filter has chosen already: a PDF named without ".pdf",
// picked under "Все файлы", is converted like any other, and a file that is
// no PDF fails with the conversion's own reason.
async function chooseFile() {
  let paths;
  try {
    paths = await window.__SHELL__.openFileDialog({
      multiple: true,
      filters: [
        { name: 'PDF', extensions: ['pdf'] },
        { name: 'Все файлы', extensions: ['*'] },
      ],
    });
  } catch (error) {
    console.warn('Диалог выбора файла не открылся:', error);
    return;
  }
  if (!Array.isArray(paths)) return;
  const chosen = paths.filter((path) => typeof path === 'string');
  for (const path of chosen) startConversion(path, { alone: chosen.length === 1 });
}

// Once the library has maps, the drop zone shrinks to a slim bar: the cards need the room, and
// the whole window takes dropped files anyway.
function followLibrary() {
  const grid = document.getElementById('lib-grid');
  const update = () => document.body.classList.toggle('has-maps', grid.childElementCount > 0);
  new MutationObserver(update).observe(grid, { childList: true });
  update();
}

export function attachDropzone() {
  followLibrary();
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
  document.body.classList.add('dragging');
}

export function onDragLeave() {
  dropzone.classList.remove('drag');
  document.body.classList.remove('dragging');
}

function refusedText(paths) {
  const names = paths.slice(0, NAMES_SHOWN).map((path) => `«${fileName(path)}»`).join(', ');
  const more = paths.length > NAMES_SHOWN ? ' и другие' : '';
  return `${names}${more} — не PDF. Перетащите сюда PDF карты зонирования.`;
}

// Of the dropped files (and files opened from outside), every one named as a
// PDF joins the conversion queue, in the order given; the rest are named in
// one message.
function queueFiles(paths) {
  const isPdf = (path) => path.toLowerCase().endsWith('.pdf');
  const pdfs = paths.filter(isPdf);
  for (const pdf of pdfs) startConversion(pdf, { alone: pdfs.length === 1 });
  const refused = paths.filter((path) => !isPdf(path));
  if (refused.length > 0) showMessage({ title: 'Нужен файл PDF', text: refusedText(refused) });
}

export function onDragDrop({ payload }) {
  onDragLeave();
  queueFiles(Array.isArray(payload?.paths) ? payload.paths.filter((path) => typeof path === 'string') : []);
}
