import { chooseDialog, showMessage } from './dialogs.js';
import { errorText, fileName } from './html.js';
import { addLayer, setShown } from './layers.js';
import { refreshLibrary } from './library.js';
import { displayName } from './names.js';
import { openViewer } from './viewer.js';

const QUEUED = 'В очереди';
const PREPARING = 'Подготовка…';
const CANCELLING = 'Отмена…';
const DONE = 'Готово';
const FAILED = 'Ошибка';
const ALREADY_THERE = 'Уже в библиотеке';
// The end of a job that was cancelled, from the panel or by a closing window: nobody needs a box.
const CANCELLED = 'Конвертация отменена';
// How long an ended row stays in the panel, so that "Готово" or "Ошибка" can be read.
const ENDED_ROW_MS = 1500;

const panel = document.getElementById('queue-panel');
const list = document.getElementById('queue-list');
const foldButton = document.getElementById('queue-fold');
const heading = document.getElementById('queue-heading');
const grid = document.getElementById('lib-grid');
const viewer = document.getElementById('viewer-overlay');
// Where the words the system gave begin in a failure's text: the row shows what comes before.
const DETAILS_MARK = '. Подробности: ';
// The panel's gap to the window's edge, and to the cards above it; its height at most, as the
// style sheet has it.
const PANEL_MARGIN = 16;
const PANEL_HEIGHT_MAX = 420;

// The panel floats above the library and the viewer and is usable beside them, but never owns
// the keys: the viewer's arrows and + / − keep working while it shows. Dialogs cover it.
addLayer('queue', { elements: [panel], passive: true });

// The rows of the panel by job id: the jobs the core has queued or runs, as far as this page knows
// them, and ended ones for a moment.
const rows = new Map();
// Jobs already over: a list asked for before a job ended can arrive after its end.
const ended = new Set();
// "convert-finished" events heard per path: a call that fails learns from this whether its job
// already told the user why.
const finishedByPath = new Map();
// Counts stage and progress events: a list answered after one of them is no newer than it.
let eventsHeard = 0;
// Paths queued with others in one drop or choice: their failures stay on their rows instead of
// opening a box each. A path queued alone is not here.
const queuedWithOthers = new Map();
// The jobs of this run of the panel (since it last went away), and how many of them have ended.
const jobsShown = new Set();
const jobsEnded = new Set();

/** "Конвертация: 2 из 5": how far the jobs since the panel came up have got. */
export function queueHeading(ended, total, failed) {
  const count = `Конвертация: ${ended} из ${total}`;
  return failed > 0 ? `${count}, ошибок: ${failed}` : count;
}

/** The part of a failure's text the row shows: what happened and what to do, without the
 * system's own words. */
export function shortFailure(text) {
  const at = text.indexOf(DETAILS_MARK);
  return at < 0 ? text : text.slice(0, at);
}

function updateHeading() {
  const failed = [...rows.values()].filter((row) => row.failed).length;
  heading.textContent = queueHeading(jobsEnded.size, jobsShown.size, failed);
}

// The panel keeps clear of the first row of cards (the newest maps): over the library it is never
// taller than the room below that row, and the page ends with room for the panel, so every card
// can be scrolled out from under it.
function makeRoom() {
  const shown = !panel.classList.contains('hidden');
  let limit = '';
  if (shown && viewer.classList.contains('hidden')) {
    const firstCard = [...grid.querySelectorAll('.card-wrap')].find((wrap) => !wrap.classList.contains('hidden'));
    if (firstCard) {
      const top = firstCard.getBoundingClientRect().bottom + window.scrollY + PANEL_MARGIN;
      const room = Math.min(window.innerHeight - top - PANEL_MARGIN, PANEL_HEIGHT_MAX, window.innerHeight / 2);
      limit = `${Math.max(room, foldButton.offsetHeight + 24)}px`;
    }
  }
  panel.style.maxHeight = limit;
  document.body.style.setProperty('--queue-room', shown ? `${panel.offsetHeight + PANEL_MARGIN}px` : '0px');
}

function showPanelWhileRows() {
  const shown = rows.size > 0;
  if (!shown) {
    jobsShown.clear();
    jobsEnded.clear();
  }
  setShown(panel, shown);
  updateHeading();
  makeRoom();
}

function setFolded(folded) {
  panel.classList.toggle('folded', folded);
  foldButton.setAttribute('aria-expanded', String(!folded));
  makeRoom();
}

foldButton.addEventListener('click', () => setFolded(!panel.classList.contains('folded')));
window.addEventListener('resize', makeRoom);
new ResizeObserver(makeRoom).observe(panel);
// Cards come, go and move (a search, a new map, the viewer closing): the room is measured again.
new MutationObserver(makeRoom).observe(grid, { childList: true, subtree: true, attributes: true, attributeFilter: ['class'] });
new MutationObserver(makeRoom).observe(viewer, { attributes: true, attributeFilter: ['class'] });

function rowOf(job) {
  if (typeof job?.id !== 'number' || ended.has(job.id)) return null;
  let row = rows.get(job.id);
  if (row) return row;
  const element = document.createElement('li');
  element.className = 'queue-row';
  element.dataset.job = String(job.id);
  const name = document.createElement('div');
  name.className = 'queue-name';
  name.textContent = job.name ?? fileName(job.path ?? '');
  name.title = job.path ?? name.textContent;
  const state = document.createElement('div');
  state.className = 'queue-state';
  const pct = document.createElement('div');
  pct.className = 'queue-pct';
  const track = document.createElement('div');
  track.className = 'progress-track';
  const bar = document.createElement('div');
  bar.className = 'progress-bar';
  track.append(bar);
  const cancel = document.createElement('button');
  cancel.className = 'btn ghost queue-cancel';
  cancel.type = 'button';
  cancel.textContent = 'Отмена';
  cancel.setAttribute('aria-label', `Отменить «${name.textContent}»`);
  cancel.addEventListener('click', () => (row.failed ? removeRow(job.id) : cancelJob(job.id)));
  element.append(name, cancel, state, pct, track);
  list.append(element);
  row = { element, state, pct, bar, cancel, failed: false };
  rows.set(job.id, row);
  jobsShown.add(job.id);
  showPanelWhileRows();
  return row;
}

// A failure that stays on its row: the short text, the whole one on demand (to read it, or copy
// it for support), and a button that takes the row away.
function keepFailure(id, row, text) {
  row.failed = true;
  row.element.classList.add('kept');
  setState(row, `${FAILED}: ${shortFailure(text)}`);
  const more = document.createElement('button');
  more.className = 'link queue-more';
  more.type = 'button';
  more.textContent = 'Подробнее';
  more.setAttribute('aria-expanded', 'false');
  const detail = document.createElement('p');
  detail.className = 'queue-detail hidden';
  detail.textContent = text;
  more.addEventListener('click', () => {
    const open = detail.classList.contains('hidden');
    setShown(detail, open);
    more.textContent = open ? 'Скрыть' : 'Подробнее';
    more.setAttribute('aria-expanded', String(open));
    makeRoom();
  });
  row.pct.replaceWith(more);
  row.element.append(detail);
  row.cancel.disabled = false;
  row.cancel.textContent = 'Убрать';
  row.cancel.setAttribute('aria-label', `Убрать строку «${row.element.querySelector('.queue-name').textContent}»`);
  updateHeading();
}

function setState(row, text, percent = null) {
  row.state.textContent = text;
  if (percent === null) {
    row.pct.textContent = '';
    row.bar.style.width = '0%';
  } else {
    // Math.round takes halves up, as the label must.
    row.bar.style.width = `${percent}%`;
    row.pct.textContent = `${Math.round(percent)}%`;
  }
}

function showStatus(row, job) {
  row.element.classList.toggle('running', job.state === 'running');
  if (job.state !== 'running') {
    setState(row, QUEUED);
    return;
  }
  setState(row, job.stage || PREPARING, job.total > 0 ? (job.done / job.total) * 100 : 0);
}

function removeRow(id) {
  const row = rows.get(id);
  if (!row) return;
  const hadFocus = row.element.contains(document.activeElement);
  row.element.remove();
  rows.delete(id);
  showPanelWhileRows();
  // Focus goes on to the next row that can take it, not back to the start of the page.
  if (hadFocus) list.querySelector('button:not(:disabled)')?.focus();
}

async function cancelJob(id) {
  const row = rows.get(id);
  if (!row || ended.has(id)) return;
  row.cancel.disabled = true;
  row.state.textContent = CANCELLING;
  try {
    await window.__SHELL__.call('cancel_conversion', { id });
  } catch (error) {
    console.warn('Отмена не дошла:', error);
  }
}

function reportFailure(path, reason) {
  showMessage({ title: `Не удалось обработать «${fileName(path)}»`, text: reason });
}

/** "найдено 2 крупных изображения", "5 крупных изображений", "21 крупное изображение". */
export function largePicturesText(count) {
  const tens = count % 100;
  const ones = count % 10;
  let words = 'крупных изображений';
  if (ones === 1 && tens !== 11) words = 'крупное изображение';
  else if (ones >= 2 && ones <= 4 && (tens < 12 || tens > 14)) words = 'крупных изображения';
  return `В PDF найдено ${count} ${words}; показано самое большое`;
}

async function openExisting(id) {
  let records;
  try {
    records = await window.__SHELL__.call('list_library');
  } catch (error) {
    showMessage({ title: 'Не удалось открыть карту', text: errorText(error) });
    return;
  }
  const record = records.find((entry) => entry.id === id);
  if (record) openViewer(record);
  else showMessage({ title: 'Карты уже нет в библиотеке' });
}

async function askAboutDuplicate(path, existing) {
  const choice = await chooseDialog(
    'Эта карта уже есть',
    `«${fileName(path)}» совпадает с картой «${displayName(existing.name)}» из библиотеки. Открыть её или импортировать файл ещё раз?`,
    'Открыть карту',
    'Импортировать снова',
  );
  if (choice === 'ok') await openExisting(existing.id);
  else if (choice === 'other') startConversion(path, { allowDuplicate: true });
}

/**
 * Queues one PDF; the panel shows it from the core's "convert-queued" on. `alone`: the user gave
 * this file by itself, so a failure is told in a box; the failures of files given together stay
 * on their rows in the panel.
 */
export async function startConversion(path, { allowDuplicate = false, alone = true } = {}) {
  if (!alone) queuedWithOthers.set(path, (queuedWithOthers.get(path) ?? 0) + 1);
  const toldBefore = finishedByPath.get(path) ?? 0;
  const args = allowDuplicate ? { path, allow_duplicate: true } : { path };
  try {
    await window.__SHELL__.call('convert_pdf', args);
  } catch (error) {
    // A job that ran has told its end already (and the reason with it); this call never got one.
    if ((finishedByPath.get(path) ?? 0) === toldBefore) reportFailure(path, errorText(error));
  }
}

export function onConvertQueued({ payload }) {
  const row = rowOf(payload);
  if (row) showStatus(row, payload);
}

export function onConvertStarted({ payload }) {
  const row = rowOf(payload);
  if (row) showStatus(row, { ...payload, state: 'running' });
}

export function onConvertStage({ payload }) {
  eventsHeard += 1;
  const row = rows.get(payload?.job);
  if (row && !row.cancel.disabled) setState(row, String(payload.stage ?? ''), 0);
}

export function onConvertProgress({ payload }) {
  eventsHeard += 1;
  const { job, done, total } = payload ?? {};
  const row = rows.get(job);
  if (row && total > 0 && !row.cancel.disabled) setState(row, row.state.textContent, (done / total) * 100);
}

/** The end of any job, this page's own or one queued before the page was loaded again. */
export async function onConvertFinished({ payload }) {
  const { id, path, ok, error, duplicate, large_pictures: largePictures } = payload ?? {};
  const row = rows.get(id);
  ended.add(id);
  if (typeof path === 'string') finishedByPath.set(path, (finishedByPath.get(path) ?? 0) + 1);
  const name = path ?? payload?.name ?? '';
  const withOthers = typeof path === 'string' && (queuedWithOthers.get(path) ?? 0) > 0;
  if (withOthers) {
    const left = queuedWithOthers.get(path) - 1;
    if (left > 0) queuedWithOthers.set(path, left);
    else queuedWithOthers.delete(path);
  }
  if (row) row.cancel.disabled = true;
  if (row) jobsEnded.add(id);
  if (!ok && error === CANCELLED) {
    removeRow(id);
    return;
  }
  const failedQuietly = !ok && !duplicate && withOthers && row;
  if (row) {
    row.element.classList.add(ok ? 'done' : (duplicate ? 'ended' : 'failed'));
    setState(row, ok ? DONE : (duplicate ? ALREADY_THERE : FAILED), ok ? 100 : null);
    if (failedQuietly) keepFailure(id, row, errorText(error));
    else setTimeout(() => removeRow(id), ENDED_ROW_MS);
    updateHeading();
  }
  if (failedQuietly) return;
  if (ok) {
    await refreshLibrary().catch(() => {});
    if (largePictures > 1) {
      showMessage({ title: `Карта из «${fileName(name)}» добавлена`, text: largePicturesText(largePictures), kind: 'info' });
    }
  } else if (duplicate && typeof duplicate.id === 'string') {
    askAboutDuplicate(name, duplicate);
  } else {
    reportFailure(name, errorText(error));
  }
}

/**
 * Asks the core which conversions wait or run (a page loaded again holds no call to wait on) and
 * lists them in the panel; their ends come as "convert-finished".
 */
export async function showRunningConversions() {
  const heardBefore = eventsHeard;
  let unfinished;
  try {
    unfinished = await window.__SHELL__.call('list_conversions');
  } catch {
    return;
  }
  for (const job of Array.isArray(unfinished) ? unfinished : []) {
    const known = rows.has(job?.id);
    const row = rowOf(job);
    // Events heard meanwhile are at least as new as the list.
    if (row && (!known || eventsHeard === heardBefore)) showStatus(row, job);
  }
}

// The latest close question the core sent, and whether the page's own is on screen.
let closeRequest = null;
let askingToClose = false;

/**
 * The window is being closed while conversions wait or run: the page asks in its own look. It
 * first tells the core that it asks (a page that says nothing in time is replaced by the
 * system's box); a question sent again while this one shows is answered by this one.
 */
export async function onCloseRequested({ payload }) {
  const request = payload?.request;
  if (!Number.isInteger(request)) return;
  closeRequest = request;
  let ours = false;
  try {
    ours = await window.__SHELL__.call('answer_close_request', { request, answer: 'asking' });
  } catch (error) {
    console.warn('Вопрос о закрытии не принят:', error);
  }
  if (!ours || askingToClose) return;
  askingToClose = true;
  const choice = await chooseDialog(
    'Идёт конвертация. Закрыть и прервать её?',
    'Незаконченная карта не будет сохранена.',
    'Продолжить конвертацию',
    'Закрыть',
    { otherStyle: 'danger' },
  );
  askingToClose = false;
  const answer = choice === 'other' ? 'close' : 'stay';
  await window.__SHELL__.call('answer_close_request', { request: closeRequest, answer }).catch(() => {});
}
