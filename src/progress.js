import { showMessage } from './dialogs.js';
import { errorText, fileName } from './html.js';
import { addLayer, setShown } from './layers.js';
import { refreshLibrary } from './library.js';

const PREPARING = 'Подготовка…';
// A job stopped because the window is closing; nobody is left to be told.
const CANCELLED = 'Конвертация отменена';

const overlay = document.getElementById('progress-overlay');
const stageEl = document.getElementById('progress-stage');
const bar = document.getElementById('progress-bar');
const pctEl = document.getElementById('progress-pct');

// The overlay only waits: it has no controls, and no key reaches what it covers.
addLayer('progress', { elements: [overlay] });

// The conversions the core runs, by job id, as far as this page knows them: learned from
// "convert-started" and from the core's list at start, forgotten at "convert-finished".
const jobs = new Set();
// Jobs already over: a list asked for before a job ended can arrive after its end.
const ended = new Set();
// convert_pdf calls of this page that have not been answered yet.
let ownCalls = 0;
// "convert-finished" events heard per path: a call that fails learns from this whether its job
// already told the user why.
const finishedByPath = new Map();
// Counts stage and progress events: a list answered after one of them is no newer than it.
let eventsHeard = 0;

/** Callers keep p within 0..100; Math.round takes halves up, as the label must. */
export function setPercent(p) {
  bar.style.width = `${p}%`;
  pctEl.textContent = `${Math.round(p)}%`;
}

/** Hiding changes nothing else; showing replaces the stage only when one is given. */
export function showProgress(visible, stage, percent = 0) {
  if (!visible) {
    setShown(overlay, false);
    return;
  }
  setShown(overlay, true);
  if (stage) stageEl.textContent = stage;
  setPercent(percent);
}

function hideWhenIdle() {
  if (jobs.size === 0 && ownCalls === 0) showProgress(false);
}

function reportFailure(path, reason) {
  showMessage({ title: `Не удалось обработать «${fileName(path)}»`, text: reason });
}

export async function startConversion(path) {
  ownCalls += 1;
  const toldBefore = finishedByPath.get(path) ?? 0;
  showProgress(true, PREPARING, 0);
  try {
    await window.__SHELL__.call('convert_pdf', { path });
  } catch (error) {
    // A job that ran has told its end already (and the reason with it); this call never got one.
    if ((finishedByPath.get(path) ?? 0) === toldBefore) reportFailure(path, errorText(error));
  } finally {
    ownCalls -= 1;
    hideWhenIdle();
  }
}

export function onConvertStarted({ payload }) {
  if (typeof payload?.id !== 'number' || ended.has(payload.id)) return;
  jobs.add(payload.id);
  setShown(overlay, true);
}

export function onConvertStage({ payload }) {
  eventsHeard += 1;
  setShown(overlay, true);
  stageEl.textContent = payload;
}

export function onConvertProgress({ payload }) {
  eventsHeard += 1;
  const { done, total } = payload ?? {};
  if (total > 0) setPercent((done / total) * 100);
}

/** The end of any job, this page's own or one started before the page was loaded again. */
export async function onConvertFinished({ payload }) {
  const { id, path, ok, error } = payload ?? {};
  ended.add(id);
  if (typeof path === 'string') finishedByPath.set(path, (finishedByPath.get(path) ?? 0) + 1);
  if (!ok && error !== CANCELLED) reportFailure(path ?? payload?.name ?? '', errorText(error));
  // The new card is on the grid before the overlay goes.
  await refreshLibrary().catch(() => {});
  jobs.delete(id);
  hideWhenIdle();
}

/**
 * Asks the core which conversions run (a page loaded again while one ran holds no call to wait
 * on) and shows the newest one's stage and progress; its end comes as "convert-finished".
 */
export async function showRunningConversions() {
  const heardBefore = eventsHeard;
  let running;
  try {
    running = await window.__SHELL__.call('list_conversions');
  } catch {
    return;
  }
  const current = (Array.isArray(running) ? running : []).filter((job) => !ended.has(job.id));
  if (current.length === 0) return;
  for (const job of current) jobs.add(job.id);
  const newest = current[current.length - 1];
  if (eventsHeard !== heardBefore) {
    // Events heard meanwhile are at least as new as the list.
    setShown(overlay, true);
    return;
  }
  showProgress(true, newest.stage || PREPARING, newest.total > 0 ? (newest.done / newest.total) * 100 : 0);
}
