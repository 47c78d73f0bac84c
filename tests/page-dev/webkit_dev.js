// Ties the fake bridge to webkit_view.py: screenshots and the end of a scenario.
(() => {
  const post = (message) => window.webkit.messageHandlers.dev.postMessage(JSON.stringify(message));
  let snapped = null;
  window.__dev.library = window.__DEV_LIBRARY__;
  window.__dev.snap = (name) => new Promise((resolve) => { snapped = resolve; post({ snap: name }); });
  window.__dev.snapped = () => snapped?.();
  window.__dev.log = (value) => post({ log: value });
  window.__dev.done = () => post({ done: true });
  window.__dev.sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
})();
