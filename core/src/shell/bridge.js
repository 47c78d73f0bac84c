// The page bridge. Injected before any script of the page, in the top frame of
// the application's own origin only.
(() => {
  'use strict';
  if (window.__SHELL__) return;

  const channel = window.webkit.messageHandlers.plexoraShell;
  const UPDATE_DOWNLOAD = 'shell://update-download';
  const EXTERNAL_SCHEMES = ['http:', 'https:', 'mailto:', 'tel:'];

  // Every answer is an envelope: a rejection must reach the page as the plain
  // error value (a text for the core's commands), never as an Error object.
  const request = async (message) => {
    const envelope = JSON.parse(await channel.postMessage(JSON.stringify(message)));
    if (envelope.ok) return envelope.value;
    throw envelope.error;
  };

  const listeners = new Map();
  const downloads = new Map();
  let lastDownload = 0;

  const receive = (event, payload) => {
    if (event === UPDATE_DOWNLOAD) {
      const callback = downloads.get(payload.channel);
      if (callback) callback(payload.event);
      return;
    }
    for (const handler of [...(listeners.get(event) || [])]) {
      try {
        handler({ event, payload });
      } catch (error) {
        console.error(error);
      }
    }
  };
  Object.defineProperty(window, '__SHELL_RECEIVE__', { value: receive });

  const withDownload = (update) => {
    if (update === null || typeof update !== 'object') return update;
    update.downloadAndInstall = async (onEvent) => {
      const id = ++lastDownload;
      if (typeof onEvent === 'function') downloads.set(id, onEvent);
      try {
        return await request({ kind: 'downloadAndInstall', channel: id });
      } finally {
        downloads.delete(id);
      }
    };
    return update;
  };

  const shell = {
    call: (name, args) => request({ kind: 'call', name, args }),
    listen: (event, handler) => {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(handler);
      return Promise.resolve(() => listeners.get(event).delete(handler));
    },
    openFileDialog: (options) => request({ kind: 'openFileDialog', options }),
    checkForUpdate: async () => withDownload(await request({ kind: 'checkForUpdate' })),
    relaunch: () => request({ kind: 'relaunch' }),
  };
  Object.defineProperty(window, '__SHELL__', { value: Object.freeze(shell), enumerable: true });

  // External links: a click the page left alone, with the primary button and
  // neither Meta nor Alt, on a link that would open a new window (target
  // _blank, or Ctrl/Shift held) goes to the user's browser or mail program;
  // the page stays where it is. Added on the window at document start, so the
  // page's own handlers on its elements see the click first.
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event.target instanceof Element ? event.target.closest('a[href]') : null;
    if (!link || typeof link.href !== 'string') return;
    if (link.target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try {
      url = new URL(link.href, document.baseURI);
    } catch {
      return;
    }
    if (!EXTERNAL_SCHEMES.includes(url.protocol)) return;
    event.preventDefault();
    request({ kind: 'openLink', url: url.href }).catch((error) => console.error(error));
  });
})();
