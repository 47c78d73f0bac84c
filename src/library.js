import { confirmDialog } from './dialogs.js';
import { escapeHtml } from './html.js';
import { addLayer } from './layers.js';
import { thumbnailUrl } from './map_base.js';
import { openCardMenu } from './menu.js';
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
  // The card is one stop for Tab; its delete button is reached with the Delete key or the menu.
  return `<div class="card" data-id="${escapeHtml(record.id)}" tabindex="0" role="button"`
    + ` aria-label="${name}">`
    + `<img class="thumb" src="${escapeHtml(thumbnailUrl(record.id))}" alt="" draggable="false">`
    + '<div class="meta">'
    + `<div class="name" title="${name}">${name}</div>`
    + `<div class="dims">${record.width}×${record.height} · ${record.tile_count} тайлов</div>`
    + '</div></div>'
    + `<button class="del" type="button" tabindex="-1" title="Удалить" aria-label="Удалить карту">${BIN_ICON}</button>`;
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

// The record behind each card element, for the keys and the menu.
const records = new WeakMap();

function cardMenuAt(card, x, y) {
  const record = records.get(card);
  card.focus({ preventScroll: true });
  openCardMenu(x, y, { open: () => openViewer(record), remove: () => deleteWithConfirmation(record) });
}

function buildCard(record) {
  const wrap = document.createElement('div');
  wrap.className = 'card-wrap';
  wrap.innerHTML = cardMarkup(record);
  const card = wrap.querySelector('.card');
  records.set(card, record);
  wrap.querySelector('.thumb').addEventListener('error', (event) => {
    event.currentTarget.src = EMPTY_PICTURE;
  }, { once: true });
  card.addEventListener('click', () => openViewer(record));
  card.addEventListener('contextmenu', (event) => {
    event.preventDefault();
    cardMenuAt(card, event.clientX, event.clientY);
  });
  wrap.querySelector('.del').addEventListener('click', (event) => {
    event.stopPropagation();
    deleteWithConfirmation(record);
  });
  return wrap;
}

function cards() {
  return [...grid.querySelectorAll('.card')];
}

// Where the grid put a card: its wrapper's box, which the hover and focus lift never moves.
function place(card) {
  return card.parentElement.getBoundingClientRect();
}

// The card in the next or previous row nearest to `card` across.
function cardInNextRow(card, direction) {
  const from = place(card);
  const beyond = cards().filter((other) => {
    const top = place(other).top;
    return direction > 0 ? top > from.top + 1 : top < from.top - 1;
  });
  if (beyond.length === 0) return null;
  const tops = beyond.map((other) => place(other).top);
  const rowTop = direction > 0 ? Math.min(...tops) : Math.max(...tops);
  const row = beyond.filter((other) => Math.abs(place(other).top - rowTop) <= 1);
  const across = (other) => Math.abs(place(other).left + place(other).width / 2 - (from.left + from.width / 2));
  return row.reduce((best, other) => (across(other) < across(best) ? other : best));
}

function onCardKey(card, event) {
  const all = cards();
  const at = all.indexOf(card);
  let target = null;
  switch (event.key) {
    case 'ArrowRight': target = all[at + 1]; break;
    case 'ArrowLeft': target = all[at - 1]; break;
    case 'ArrowDown': target = cardInNextRow(card, 1); break;
    case 'ArrowUp': target = cardInNextRow(card, -1); break;
    case 'Home': target = all[0]; break;
    case 'End': target = all[all.length - 1]; break;
    case 'Enter':
    case ' ':
      openViewer(records.get(card));
      return true;
    case 'Delete':
      deleteWithConfirmation(records.get(card));
      return true;
    case 'ContextMenu': {
      const box = card.getBoundingClientRect();
      cardMenuAt(card, box.left + 16, box.top + 16);
      return true;
    }
    default:
      return false;
  }
  if (target) target.focus();
  return true;
}

function onLibraryKey(event) {
  if (event.ctrlKey || event.altKey || event.metaKey) return false;
  const focused = document.activeElement;
  if (focused instanceof HTMLElement && focused.classList.contains('card') && grid.contains(focused)) {
    // Shift+F10 is the other key for a context menu.
    if (event.key === 'F10' && event.shiftKey) return onCardKey(focused, { key: 'ContextMenu' });
    if (event.shiftKey && event.key !== ' ') return false;
    return onCardKey(focused, event);
  }
  // From the drop zone or from nowhere, Down (or Right) steps into the cards.
  if ((event.key === 'ArrowDown' || event.key === 'ArrowRight')
      && (focused === document.body || focused?.id === 'dropzone')) {
    const first = cards()[0];
    if (first) {
      first.focus();
      return true;
    }
  }
  return false;
}

// A card replaced by a refresh while something covered it: focus goes to its successor, the
// card now at its place, or the drop zone when the grid is empty.
let lastIndex = 0;
grid.addEventListener('focusin', (event) => {
  const at = cards().indexOf(event.target);
  if (at >= 0) lastIndex = at;
});

function refocusCard(previous) {
  const all = cards();
  const same = all.find((card) => card.dataset.id === previous.dataset?.id);
  const target = same ?? all[Math.min(lastIndex, all.length - 1)] ?? document.getElementById('dropzone');
  target.focus({ preventScroll: true });
}

addLayer('library', {
  elements: [document.querySelector('.topbar'), document.querySelector('.content')],
  alwaysShown: true,
  onKey: onLibraryKey,
  refocus: refocusCard,
});

/** Rebuilds the grid from the catalogue, keeping focus on the same card (or its place); rejects
 * with the command's text when the catalogue cannot be read. */
export async function refreshLibrary() {
  const list = await window.__SHELL__.call('list_library');
  const focused = grid.contains(document.activeElement) ? document.activeElement : null;
  grid.replaceChildren();
  emptyLine.classList.toggle('hidden', list.length > 0);
  for (const record of list) grid.append(buildCard(record));
  if (focused) refocusCard(focused);
}
