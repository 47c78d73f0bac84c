// A stand-in for the shell's bridge, for looking at the page in a desktop browser.
// window.__dev lets a driving script play the shell: emit events, set answers, read what the
// page asked for.
(() => {
  const listeners = new Map();
  const dev = {
    alerts: [],
    calls: [],
    dialogs: [],
    dialogAnswer: null,
    update: null,
    relaunched: 0,
    failConvert: null,
    conversionStepMs: 250,
    library: null,
  };
  window.__dev = dev;
  window.alert = (text) => dev.alerts.push(String(text));
  // The page shows its messages in its own box: each one opened is kept here as "title\ntext".
  document.addEventListener('DOMContentLoaded', () => {
    const box = document.getElementById('message-overlay');
    if (!box) return;
    new MutationObserver(() => {
      if (box.classList.contains('hidden')) return;
      const part = (id) => document.getElementById(id).textContent;
      dev.alerts.push(`${part('message-title')}\n${part('message-text')}`);
    }).observe(box, { attributes: true, attributeFilter: ['class'] });
  });

  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  dev.emit = (name, payload) => {
    for (const handler of listeners.get(name) ?? []) handler({ event: name, id: 0, payload });
  };

  async function library() {
    if (dev.library === null) {
      const response = await fetch('/__dev/library.json');
      dev.library = response.ok ? await response.json() : [];
    }
    return dev.library;
  }

  // The running conversions, as list_conversions tells them; each one ends with "convert-finished".
  const jobs = new Map();
  let lastJob = 0;

  async function convert(path) {
    const job = { id: ++lastJob, name: path.split('/').pop().replace(/\.pdf$/i, ''), stage: '', done: 0, total: 0 };
    jobs.set(job.id, job);
    dev.emit('convert-started', { ...job });
    const finish = (outcome) => {
      jobs.delete(job.id);
      dev.emit('convert-finished', { id: job.id, name: job.name, path, ...outcome });
    };
    try {
      const record = await runConversion(path, job);
      finish({ ok: true });
      return record;
    } catch (error) {
      finish({ ok: false, error });
      throw error;
    }
  }

  async function runConversion(path, job) {
    const step = dev.conversionStepMs;
    await sleep(step);
    job.stage = 'Извлечение изображения из PDF…';
    dev.emit('convert-stage', job.stage);
    await sleep(step);
    if (dev.failConvert) throw dev.failConvert;
    const records = await library();
    const template = records[records.length - 1];
    const id = template ? template.id : crypto.randomUUID();
    job.stage = 'Нарезка тайлов…';
    dev.emit('convert-stage', job.stage);
    for (let done = 0; done <= 8; done += 1) {
      Object.assign(job, { done, total: 8 });
      dev.emit('convert-progress', { id, done, total: 8 });
      await sleep(step / 2);
    }
    const name = path.split('/').pop().replace(/\.pdf$/i, '');
    const record = { ...(template ?? { width: 1, height: 1, tile_size: 256, max_level: 0, tile_count: 1 }), id, name };
    records.unshift(record);
    return record;
  }

  // The remembered views, for this page's life only.
  const views = new Map();

  window.__SHELL__ = {
    async call(command, args = {}) {
      dev.calls.push([command, args]);
      switch (command) {
        case 'list_library':
          return structuredClone(await library());
        case 'delete_map': {
          const records = await library();
          const index = records.findIndex((r) => r.id === args.id);
          if (index >= 0) records.splice(index, 1);
          return null;
        }
        case 'rename_map': {
          const record = (await library()).find((r) => r.id === args.id);
          const name = String(args.name).trim();
          if (!record) throw 'Карта не найдена в библиотеке: возможно, её уже удалили';
          if (name === '') throw 'Название карты не может быть пустым';
          record.name = name;
          return structuredClone(record);
        }
        case 'list_recovered_maps':
          return [];
        case 'take_recovery_report':
          return null;
        case 'get_settings':
          return { library_sort: localStorage.getItem('devLibrarySort') ?? 'date' };
        case 'set_settings':
          localStorage.setItem('devLibrarySort', args.library_sort);
          return { library_sort: args.library_sort };
        case 'convert_pdf':
          return convert(args.path);
        case 'list_conversions':
          return [...jobs.values()].map((job) => ({ ...job }));
        case 'get_map_view':
          return structuredClone(views.get(args.id) ?? null);
        case 'save_map_view':
          views.set(args.id, structuredClone(args.view));
          return null;
        default:
          throw `Command ${command} not found`;
      }
    },
    async listen(name, handler) {
      if (!listeners.has(name)) listeners.set(name, []);
      listeners.get(name).push(handler);
      return listeners.get(name).length;
    },
    async openFileDialog(options) {
      dev.dialogs.push(options);
      return dev.dialogAnswer;
    },
    async checkForUpdate() {
      await sleep(50);
      // A reload forgets __dev, so an offer can also be planted in localStorage before it.
      const planted = localStorage.getItem('devUpdate');
      if (planted) {
        localStorage.removeItem('devUpdate');
        dev.update = JSON.parse(planted);
      }
      if (!dev.update) return null;
      const { version, body = null, events = [], stepMs = 300 } = dev.update;
      return {
        available: true, currentVersion: '0.1.3', version, date: null, body, rawJson: {},
        async downloadAndInstall(onEvent) {
          for (const event of events) {
            onEvent(event);
            await sleep(stepMs);
          }
        },
      };
    },
    relaunch() {
      dev.relaunched += 1;
    },
  };
})();
