import { confirmDialog } from './dialogs.js';
import { escapeHtml } from './html.js';
import { thumbnailUrl } from './map_base.js';
import { openViewer } from './viewer.js';

const grid = document.getElementById('lib-grid');
const emptyLine = document.getElementById('lib-empty');

const BIN_ICON = '<svg viewBox="0 0 20 20" aria-hidden="true">'
  + '<path d="M3.5 5.5h13M8 5.5V4.2c0-.7.5-1.2 1.2-1.2h1.6c.7 0 1.2.5 1.2 1.2v1.3'
  + 'M5.2 5.5l.7 10.7c.1.8.7 1.3 1.5 1.3h5.2c.8 0 1.4-.5 1.5-1.3l.7-10.7M8.3 8.7v5.6M11.7 8.7v5.6"/>'
  + '</svg>';

function cardMarkup(record) {
  const name = escapeHtml(record.name);
  // The id comes from library.json, which anyone can edit: keep it inert as well.
  return `<div class="card" data-id="${escapeHtml(record.id)}">`
    + `<img class="thumb" src="${escapeHtml(thumbnailUrl(record.id))}" alt="">`
    + '<div class="meta">'
    + `<div class="name" title="${name}">${name}</div>`
    + `<div class="dims">${record.width}×${record.height} · ${record.tile_count} тайлов</div>`
    + '</div></div>'
    + `<button class="del" type="button" title="Удалить" aria-label="Удалить карту">${BIN_ICON}</button>`;
}

async function deleteWithConfirmation(record) {
  const confirmed = await confirmDialog(
    'Удалить карту?',
    `«${record.name}» будет удалена без возможности восстановления.`,
  );
  if (!confirmed) return;
  try {
    await window.__SHELL__.call('delete_map', { id: record.id });
  } catch {
    // The card stays until the next refresh; the user is not troubled with a message.
    return;
  }
  await refreshLibrary().catch(() => {});
}

// A thumbnail that fails must leave only the dark image area; engines would otherwise draw
// their broken-image mark in it.
const EMPTY_PICTURE = 'data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7';

function buildCard(record) {
  const wrap = document.createElement('div');
  wrap.className = 'card-wrap';
  wrap.innerHTML = cardMarkup(record);
  wrap.querySelector('.thumb').addEventListener('error', (event) => {
    event.currentTarget.src = EMPTY_PICTURE;
  }, { once: true });
  wrap.querySelector('.card').addEventListener('click', () => openViewer(record));
  wrap.querySelector('.del').addEventListener('click', (event) => {
    event.stopPropagation();
    deleteWithConfirmation(record);
  });
  return wrap;
}

/** Rebuilds the grid from the catalogue; rejects with the command's text when it cannot be read. */
export async function refreshLibrary() {
  const records = await window.__SHELL__.call('list_library');
  grid.replaceChildren();
  emptyLine.classList.toggle('hidden', records.length > 0);
  for (const record of records) grid.append(buildCard(record));
}
