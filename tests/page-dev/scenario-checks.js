const d = __dev;
const results = {};
const orig = window.OpenSeadragon;
let last = null;
window.OpenSeadragon = Object.assign((options) => (last = orig(options)), orig);
const cards = () => [...document.querySelectorAll('.card')];

cards()[0].click();
await d.sleep(2000);
const v1 = last;
v1.viewport.zoomTo(1, null, true);
for (let i = 0; i < 30; i++) document.getElementById('osd-zoom-in').click();
await d.sleep(1500);
const item = v1.world.getItemAt(0);
const ratio = item.imageToViewportZoom(1); // viewport zoom at which an image pixel is one content pixel
results.maxPixelRatio = v1.viewport.getZoom(true) / ratio * (v1.viewport.getContainerSize().x / v1.viewport.getContainerSize().x);
results.maxZoomRatio = v1.viewport.getZoom(true) / v1.viewport.getMaxZoom();
results.imagePixelOnScreen = v1.viewport.deltaPixelsFromPoints(item.imageToViewportCoordinates(new OpenSeadragon.Point(1, 0)).minus(item.imageToViewportCoordinates(new OpenSeadragon.Point(0, 0))), true).x;
document.getElementById('viewer-home').click();
results.destroyedFirst = v1.world === null || v1.world.getItemCount() === 0;

cards()[1].click();
await d.sleep(2000);
const v2 = last;
results.name = document.getElementById('viewer-name').textContent;
const z0 = v2.viewport.getZoom();
document.getElementById('osd-zoom-in').click();
await d.sleep(1000);
results.onePressFactor = v2.viewport.getZoom() / z0;
document.getElementById('viewer-home').click();

document.getElementById('progress-overlay').classList.remove('hidden');
d.emit('convert-progress', { id: 'x', done: 1, total: 3 });
results.third = document.getElementById('progress-pct').textContent;
d.emit('convert-progress', { id: 'x', done: 1, total: 8 });
results.eighth = document.getElementById('progress-pct').textContent;
d.emit('convert-progress', { id: 'x', done: 1, total: 0 });
results.zeroTotal = document.getElementById('progress-pct').textContent;
d.log(JSON.stringify(results));
d.done();
