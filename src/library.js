import { confirmDialog, showMessage } from './dialogs.js';
import { errorText, escapeHtml } from './html.js';
import { addLayer } from './layers.js';
import { thumbnailUrl } from './map_base.js';
import { openCardMenu } from './menu.js';
import { displayName } from './names.js';
import { showUndoNotice, UNDO_NOTICE_MS } from './notice.js';
import { openViewer } from './viewer.js';

const grid = document.getElementById('lib-grid');
const emptyLine = document.getElementById('lib-empty');
const noMatchLine = document.getElementById('lib-no-match');
const tools = document.getElementById('lib-tools');
const searchField = document.getElementById('lib-search');
const sortButtons = [...document.querySelectorAll('#lib-sort .sort-option')];

const BIN_ICON = '<svg viewBox="0 0 20 20" aria-hidden="true">'
  + '<path d="M3.5 5.5h13M8 5.5V4.2c0-.7.5-1.2 1.2-1.2h1.6c.7 0 1.2.5 1.2 1.2v1.3'
  + 'M5.2 5.5l.7 10.7c.1.8.7 1.3 1.5 1.3h5.2c.8 0 1.4-.5 1.5-1.3l.7-10.7M8.3 8.7v5.6M11.7 8.7v5.6"/>'
  + '</svg>';

const IMPORT_DATE = new Intl.DateTimeFormat('ru-RU', { day: 'numeric', month: 'long', year: 'numeric' });
const IMPORT_TIME = new Intl.DateTimeFormat('ru-RU', { dateStyle: 'long', timeStyle: 'short' });
const NAME_ORDER = new Intl.Collator('ru', { numeric: true });
const RECOVERED_HINT = 'Запись о карте была потеряна и восстановлена по её файлам; переименуйте карту, чтобы убрать отметку';

// library.json may be edited by hand: a time no calendar can show gets a dash instead of an error.
function importDate(createdAt) {
  const date = new Date(createdAt);
  if (!Number.isFinite(date.getTime())) return { day: '—', full: '' };
  return { day: IMPORT_DATE.format(date), full: `Импортирована ${IMPORT_TIME.format(date)}` };
}

function cardMarkup(record, recovered) {
  const name = escapeHtml(displayName(record.name));
  const imported = importDate(record.created_at);
  // The id comes from library.json, which anyone can edit: keep it inert as well.
  // The card is one stop for Tab; its delete button is reached with the Delete key or the menu.
  return `<div class="card" data-id="${escapeHtml(record.id)}" tabindex="0" role="button"`
    + ` aria-label="${name}" title="${name}">`
    + `<img class="thumb" src="${escapeHtml(thumbnailUrl(record.id))}" alt="" draggable="false">`
    + '<div class="meta">'
    + `<div class="name">${name}</div>`
    + `<div class="date" title="${escapeHtml(imported.full)}">${escapeHtml(imported.day)}</div>`
    + `<div class="dims">${record.width} × ${record.height} пикс.</div>`
    + (recovered ? `<div class="recovered" title="${RECOVERED_HINT}">Восстановлена</div>` : '')
    + '</div></div>'
    + `<button class="del" type="button" tabindex="-1" title="Удалить" aria-label="Удалить карту">${BIN_ICON}</button>`;
}

// ---- Deleting: the map leaves the library at once; for a few seconds a notice can bring it
// back, and only when the notice goes are its files removed.

async function undoDelete(record) {
  try {
    await window.__SHELL__.call('undo_delete_map', { id: record.id });
  } catch (error) {
    await showMessage({ title: 'Не удалось отменить удаление', text: errorText(error) });
    return;
  }
  await refreshLibrary().catch(() => {});
  const card = cards().find((other) => other.dataset.id === record.id);
  if (card) {
    card.focus({ preventScroll: true });
    card.scrollIntoView({ block: 'nearest' });
  }
}

async function deleteWithConfirmation(record) {
  const name = displayName(record.name);
  const seconds = UNDO_NOTICE_MS / 1000;
  const confirmed = await confirmDialog(
    'Удалить карту?',
    `«${name}» будет удалена вместе с файлами. Удаление можно отменить в течение ${seconds} секунд.`,
  );
  if (!confirmed) return;
  try {
    await window.__SHELL__.call('delete_map', { id: record.id });
  } catch {
    // The card stays until the next refresh; the user is not troubled with a message.
    return;
  }
  showUndoNotice(`«${name}» удалена`, {
    undo: () => undoDelete(record),
    // Already final if a later delete came first: then this asks for nothing.
    gone: () => window.__SHELL__.call('finish_delete_map', { id: record.id }).catch(() => {}),
  });
  await refreshLibrary().catch(() => {});
}

// A thumbnail that fails must leave only the dark image area; engines would otherwise draw
// their broken-image mark in it.
const EMPTY_PICTURE = 'data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7';

// The record behind each card element, for the keys and the menu.
const recordOf = new WeakMap();

// The catalogue as last listed (newest first) with each record's card, and how the grid shows it.
let entries = [];
let order = 'date';
let query = '';

// ---- Renaming in place: the card's name becomes a text field that shows the whole name (it
// grows to the lines the name needs); Enter or leaving it saves, Escape cancels. An empty name is
// refused at the field; leaving an empty field keeps the old name, as a file manager does.

const EMPTY_NAME = 'Введите название карты';
const NAME_ERROR_ID = 'name-edit-error';

// The open field: { card, input, record, busy } while the user renames, else null.
let renaming = null;

// The name is one line of text, wrapped to the field's width: no line breaks, also when pasted.
function keepOneLine(input) {
  if (!/[\r\n]/.test(input.value)) return;
  const at = input.selectionStart;
  input.value = input.value.replace(/\r\n|[\r\n]/g, ' ');
  input.setSelectionRange(at, at);
}

function fitToName(input) {
  input.style.height = 'auto';
  input.style.height = `${input.scrollHeight + input.offsetHeight - input.clientHeight}px`;
}

function showFieldError(edit, text) {
  let message = edit.card.querySelector('.name-error');
  if (!message) {
    message = document.createElement('div');
    message.className = 'name-error';
    message.id = NAME_ERROR_ID;
    message.setAttribute('role', 'alert');
    edit.input.after(message);
  }
  message.textContent = text;
  edit.input.setAttribute('aria-invalid', 'true');
  edit.input.setAttribute('aria-describedby', NAME_ERROR_ID);
}

function clearFieldError(edit) {
  edit.card.querySelector('.name-error')?.remove();
  edit.input.removeAttribute('aria-invalid');
  edit.input.removeAttribute('aria-describedby');
}

function startRename(card, { text, selection } = {}) {
  // One field at a time; one whose name is being saved finishes first.
  if (renaming?.busy) return;
  if (renaming) finishRename(renaming, false);
  const record = recordOf.get(card);
  const nameLine = card.querySelector('.name');
  const input = document.createElement('textarea');
  input.className = 'name-edit';
  input.rows = 1;
  input.value = text ?? displayName(record.name);
  input.spellcheck = false;
  // A stop for Tab like the card it stands in: Tab saves and goes on to the next card.
  input.tabIndex = 0;
  input.setAttribute('aria-label', 'Новое название карты');
  nameLine.classList.add('hidden');
  nameLine.after(input);
  fitToName(input);
  const edit = { card, input, record, busy: false };
  renaming = edit;

  input.addEventListener('keydown', (event) => {
    // A held Enter repeats: the repeats of the press that closed a refusal must not send the
    // refused name again.
    if (event.key === 'Enter') {
      if (!event.repeat) finishRename(edit, true);
    } else if (event.key === 'Escape') finishRename(edit, false);
    else return;
    event.preventDefault();
    event.stopPropagation();
  });
  input.addEventListener('input', () => {
    keepOneLine(input);
    fitToName(input);
    clearFieldError(edit);
  });
  // Leaving the field saves, as in a file manager; switching to another window does not.
  input.addEventListener('blur', () => {
    if (!document.hasFocus()) return;
    finishRename(edit, input.value.trim() !== '');
  });
  // Presses inside the field edit the name; they never open the map or its menu.
  for (const type of ['click', 'dblclick', 'contextmenu', 'pointerdown']) {
    input.addEventListener(type, (event) => event.stopPropagation());
  }
  input.focus({ preventScroll: true });
  if (selection) input.setSelectionRange(...selection);
  else input.select();
}

function closeField(edit) {
  if (renaming === edit) renaming = null;
  const hadFocus = document.activeElement === edit.input || document.activeElement === document.body;
  clearFieldError(edit);
  edit.input.remove();
  edit.card.querySelector('.name').classList.remove('hidden');
  if (hadFocus && edit.card.isConnected) edit.card.focus({ preventScroll: true });
}

async function finishRename(edit, save) {
  if (renaming !== edit || edit.busy) return;
  const typed = edit.input.value;
  if (!save || typed.trim() === displayName(edit.record.name)) {
    closeField(edit);
    return;
  }
  if (typed.trim() === '') {
    showFieldError(edit, EMPTY_NAME);
    edit.input.focus({ preventScroll: true });
    return;
  }
  edit.busy = true;
  try {
    const renamed = await window.__SHELL__.call('rename_map', { id: edit.record.id, name: typed });
    // Also right for a viewer opened from this card before the refresh below has answered.
    edit.record.name = renamed.name;
  } catch (error) {
    await showMessage({ title: 'Не удалось переименовать карту', text: errorText(error) });
    edit.busy = false;
    // The field stays with what was typed, to be put right or cancelled.
    if (renaming === edit && edit.input.isConnected) edit.input.focus({ preventScroll: true });
    return;
  }
  closeField(edit);
  await refreshLibrary().catch(() => {});
}

// ---- The grid: sorted and filtered views of the same cards.

function cardMenuAt(card, x, y) {
  const record = recordOf.get(card);
  card.focus({ preventScroll: true });
  openCardMenu(x, y, {
    open: () => openViewer(record),
    rename: () => startRename(card),
    remove: () => deleteWithConfirmation(record),
  });
}

function buildCard(record, recovered) {
  const wrap = document.createElement('div');
  wrap.className = 'card-wrap';
  wrap.innerHTML = cardMarkup(record, recovered);
  const card = wrap.querySelector('.card');
  recordOf.set(card, record);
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

// Lower case with "ё" as "е", so that a search finds a name however either was typed; composed
// first, since names taken from file names may spell "ё" or "й" as a letter and a mark.
function searchForm(text) {
  return text.normalize('NFC').toLocaleLowerCase('ru').replaceAll('ё', 'е');
}

function matches(record) {
  // As shown, and as stored: a name taken from a file may be searched as its file was named.
  return query === '' || searchForm(displayName(record.name)).includes(query) || searchForm(record.name).includes(query);
}

// Puts the cards in the chosen order and shows those the search lets through; focus stays on the
// card (or the field) that had it.
function arrange() {
  const focused = document.activeElement;
  const ordered = order === 'name'
    ? [...entries].sort((a, b) => NAME_ORDER.compare(displayName(a.record.name), displayName(b.record.name)))
    : entries;
  const inPlace = ordered.every((entry, index) => grid.children[index] === entry.wrap);
  if (!inPlace) grid.replaceChildren(...ordered.map((entry) => entry.wrap));
  let shown = 0;
  for (const entry of entries) {
    const visible = matches(entry.record);
    entry.wrap.classList.toggle('hidden', !visible);
    if (visible) shown += 1;
  }
  tools.classList.toggle('hidden', entries.length === 0);
  emptyLine.classList.toggle('hidden', entries.length > 0);
  noMatchLine.classList.toggle('hidden', entries.length === 0 || shown > 0);
  noMatchLine.textContent = `Нет карт, в названии которых есть «${searchField.value.trim()}».`;
  if (focused instanceof HTMLElement && focused !== document.activeElement && focused.isConnected
      && !focused.closest('.hidden')) {
    focused.focus({ preventScroll: true });
  }
}

function cards() {
  return [...grid.querySelectorAll('.card-wrap:not(.hidden) > .card')];
}

// ---- Order and search controls.

function showOrder() {
  for (const button of sortButtons) {
    const chosen = button.dataset.sort === order;
    button.setAttribute('aria-checked', String(chosen));
    // One stop for Tab, on the chosen order; the arrows move between the two.
    button.tabIndex = chosen ? 0 : -1;
  }
}

function chooseOrder(choice, { remember = true } = {}) {
  if (choice !== 'date' && choice !== 'name') return;
  const changed = choice !== order;
  order = choice;
  showOrder();
  if (changed) arrange();
  if (remember) {
    // Not remembered is no reason to trouble the user: the order holds until the window closes.
    window.__SHELL__.call('set_settings', { library_sort: choice }).catch(() => {});
  }
}

for (const button of sortButtons) {
  button.addEventListener('click', () => chooseOrder(button.dataset.sort));
  button.addEventListener('keydown', (event) => {
    if (!['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', 'Home', 'End'].includes(event.key)) return;
    event.preventDefault();
    const at = sortButtons.indexOf(button);
    const step = event.key === 'ArrowLeft' || event.key === 'ArrowUp' ? -1 : 1;
    let next = (at + step + sortButtons.length) % sortButtons.length;
    if (event.key === 'Home') next = 0;
    if (event.key === 'End') next = sortButtons.length - 1;
    sortButtons[next].focus();
    chooseOrder(sortButtons[next].dataset.sort);
  });
}

// The order chosen in an earlier session; asked once, before the first cards are shown.
let rememberedOrder = null;
function loadRememberedOrder() {
  rememberedOrder ??= window.__SHELL__.call('get_settings')
    .then((settings) => chooseOrder(settings.library_sort, { remember: false }))
    .catch(() => {});
  return rememberedOrder;
}

searchField.addEventListener('input', () => {
  query = searchForm(searchField.value.trim());
  arrange();
});

searchField.addEventListener('keydown', (event) => {
  if (event.key === 'Escape' && searchField.value !== '') {
    searchField.value = '';
    query = '';
    arrange();
  } else if (event.key === 'ArrowDown' && cards().length > 0) {
    cards()[0].focus();
  } else {
    return;
  }
  event.preventDefault();
  event.stopPropagation();
});

// ---- Keys.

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
      openViewer(recordOf.get(card));
      return true;
    case 'Delete':
      deleteWithConfirmation(recordOf.get(card));
      return true;
    case 'F2':
      startRename(card);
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
  // Ctrl+F goes to the search, as in any program with a list to search.
  if (event.ctrlKey && !event.altKey && !event.metaKey && !event.shiftKey && event.code === 'KeyF'
      && !tools.classList.contains('hidden')) {
    searchField.focus();
    searchField.select();
    return true;
  }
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
  if (previous.classList?.contains('name-edit') && renaming) {
    renaming.input.focus({ preventScroll: true });
    return;
  }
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

/** Rebuilds the grid from the catalogue in the chosen order and filter, keeping focus on the same
 * card (or its place) and a rename under way; rejects with the command's text when the catalogue
 * cannot be read. */
export async function refreshLibrary() {
  const [list, recovered] = await Promise.all([
    window.__SHELL__.call('list_library'),
    // Only a note on some cards: the library shows without it.
    window.__SHELL__.call('list_recovered_maps').catch(() => []),
    loadRememberedOrder(),
  ]);
  const recoveredIds = new Set(recovered);
  const focused = grid.contains(document.activeElement) ? document.activeElement : null;
  // A rename under way moves to the new card of its map, with what was typed so far.
  const edit = renaming && !renaming.busy ? renaming : null;
  const carried = edit && {
    id: edit.record.id,
    text: edit.input.value,
    selection: [edit.input.selectionStart, edit.input.selectionEnd],
  };
  renaming = null;
  entries = list.map((record) => ({ record, wrap: buildCard(record, recoveredIds.has(record.id)) }));
  grid.replaceChildren();
  arrange();
  const card = carried && cards().find((other) => other.dataset.id === carried.id);
  if (card) {
    startRename(card, carried);
  } else if (focused) {
    refocusCard(focused);
  }
}
