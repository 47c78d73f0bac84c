// The page bridge. Injected before any script of the page, in the top frame of
// the application's own origin only.
(() => {
  'use strict';
  // The top frame only: no frame inside the page may reach the shell.
  if (window.__SHELL__ || window.top !== window) return;

  const UPDATE_DOWNLOAD = 'shell://update-download';
  const EXTERNAL_SCHEMES = ['http:', 'https:', 'mailto:', 'tel:'];
  // Larger requests are refused here; the shell would not read them.
  const MAX_MESSAGE_BYTES = 1 << 20;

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

  // WebKit answers each message itself. WebView2's channel carries texts both
  // ways without answers: a request carries a number that its reply brings
  // back, and events come on the same channel, in order with the replies.
  const webkitChannel = window.webkit?.messageHandlers?.plexoraShell;
  const webview = window.chrome?.webview;
  const pending = new Map();
  let lastRequest = 0;
  if (!webkitChannel && webview) {
    webview.addEventListener('message', ({ data }) => {
      if (data === null || typeof data !== 'object') return;
      if (typeof data.event === 'string') {
        receive(data.event, data.payload);
      } else if (pending.has(data.reply)) {
        pending.get(data.reply)(data.envelope);
        pending.delete(data.reply);
      }
    });
  }

  const send = async (text) => {
    if (webkitChannel) return JSON.parse(await webkitChannel.postMessage(text));
    if (!webview) return { ok: false, error: 'no shell' };
    if (text.length > MAX_MESSAGE_BYTES) return { ok: false, error: 'refused: the message is too large' };
    const id = ++lastRequest;
    return new Promise((resolve) => {
      pending.set(id, resolve);
      webview.postMessage(JSON.stringify({ request: id, message: text }));
    });
  };

  // Every answer is an envelope: a rejection must reach the page as the plain
  // error value (a text for the core's commands), never as an Error object.
  const request = async (message) => {
    const envelope = await send(JSON.stringify(message));
    if (envelope.ok) return envelope.value;
    throw envelope.error;
  };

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

  // Files dragged in from outside. WebView2 gives the page the files of a drop
  // but not their paths: the drop itself goes to the shell with the files
  // beside it, and the shell sends the drop event with their paths. Entering
  // and leaving are told here, as the shell tells them where it sees the drag.
  if (!webkitChannel && webview) {
    const carriesFiles = (event) => Boolean(event.dataTransfer?.types?.includes('Files'));
    let depth = 0;
    const leave = () => {
      depth = 0;
      receive('shell://drag-leave', null);
    };
    window.addEventListener('dragenter', (event) => {
      if (!carriesFiles(event)) return;
      event.preventDefault();
      depth += 1;
      if (depth === 1) receive('shell://drag-enter', { paths: [] });
    }, true);
    window.addEventListener('dragover', (event) => {
      if (!carriesFiles(event)) return;
      event.preventDefault();
      event.dataTransfer.dropEffect = 'copy';
    }, true);
    window.addEventListener('dragleave', (event) => {
      if (!carriesFiles(event) || depth === 0) return;
      depth -= 1;
      if (depth === 0) leave();
    }, true);
    window.addEventListener('drop', (event) => {
      // Nothing dropped from outside may navigate the window, files or not.
      event.preventDefault();
      if (!carriesFiles(event)) return;
      depth = 0;
      webview.postMessageWithAdditionalObjects(JSON.stringify({ drop: 'files' }), event.dataTransfer.files);
    }, true);
  }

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
