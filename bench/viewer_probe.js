// Measures the map viewer from inside the page. Loaded by viewer_bench.py through WebDriver;
// defines window.__viewerProbe with two async measurements.
(() => {
  const original = window.OpenSeadragon;
  let latest = null;
  // The page creates its viewer through the global; wrapping it hands us each new instance.
  // A benchmark may change settings of the page's viewer to compare them.
  window.OpenSeadragon = Object.assign((options) => {
    latest = original({ ...options, ...window.__viewerProbe.settings });
    return latest;
  }, original);

  const nextFrame = () => new Promise((resolve) => requestAnimationFrame(resolve));

  function whenFullyLoaded(viewer) {
    return new Promise((resolve) => {
      const check = () => {
        const item = viewer.world.getItemAt(0);
        if (item && item.getFullyLoaded()) {
          resolve();
          return true;
        }
        return false;
      };
      viewer.world.addHandler('add-item', (event) => {
        if (check()) return;
        event.item.addHandler('fully-loaded-change', (change) => {
          if (change.fullyLoaded) resolve();
        });
      });
      check();
    });
  }

  /** Milliseconds from the click on the card to the first view drawn with all its tiles. */
  async function open(cardIndex) {
    latest = null;
    const card = document.querySelectorAll('.card')[cardIndex];
    const start = performance.now();
    card.click();
    await whenFullyLoaded(latest);
    await nextFrame();
    return performance.now() - start;
  }

  /** Pans in a slow circle for the given time; frame rate and the longest gap between frames. */
  async function pan(seconds) {
    const viewer = latest;
    const viewport = viewer.viewport;
    // One map pixel over 0.625 pixels of the page, whatever the viewer's own limit: runs stay
    // comparable when the limit moves.
    viewport.zoomTo(viewer.world.getItemAt(0).imageToViewportZoom(0.625), null, true);
    await nextFrame();
    const intervals = [];
    const start = performance.now();
    let previous = start;
    let now = start;
    while (now - start < seconds * 1000) {
      const angle = ((now - start) / 1000) * Math.PI;
      const step = viewport.deltaPointsFromPixels(new window.OpenSeadragon.Point(
        Math.cos(angle) * 12, Math.sin(angle) * 12));
      viewport.panBy(step, true);
      now = await nextFrame();
      intervals.push(now - previous);
      previous = now;
    }
    const elapsed = now - start;
    return { fps: (intervals.length / elapsed) * 1000, longestFrameMs: Math.max(...intervals) };
  }

  window.__viewerProbe = { open, pan, settings: {} };
})();
