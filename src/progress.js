import { chooseDialog, showMessage } from './dialogs.js';
import { errorText, fileName } from './html.js';
import { addLayer, setShown } from './layers.js';
import { refreshLibrary } from './library.js';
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

function showPanelWhileRows() {
  setShown(panel, rows.size > 0);
}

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
  cancel.addEventListener('click', () => cancelJob(job.id));
  element.append(name, cancel, state, pct, track);
  list.append(element);
  row = { element, state, pct, bar, cancel };
  rows.set(job.id, row);
  showPanelWhileRows();
  return row;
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
  row.element.remove();
  rows.delete(id);
  showPanelWhileRows();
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
    `«${fileName(path)}» совпадает с картой «${existing.name}» из библиотеки. Открыть её или импортировать файл ещё раз?`,
    'Открыть карту',
    'Импортировать снова',
  );
  if (choice === 'ok') await openExisting(existing.id);
  else if (choice === 'other') startConversion(path, { allowDuplicate: true });
}

/** Queues one PDF; the panel shows it from the core's "convert-queued" on. */
export async function startConversion(path, { allowDuplicate = false } = {}) {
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
  if (row) row.cancel.disabled = true;
  if (!ok && error === CANCELLED) {
    removeRow(id);
    return;
  }
  if (row) {
    row.element.classList.add(ok ? 'done' : (duplicate ? 'ended' : 'failed'));
    setState(row, ok ? DONE : (duplicate ? ALREADY_THERE : FAILED), ok ? 100 : null);
    setTimeout(() => removeRow(id), ENDED_ROW_MS);
  }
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
