// The Windows web view reaches custom schemes only through a plain-HTTP host; elsewhere the
// scheme is addressed directly. The core answers both forms alike.
export const MAP_BASE = navigator.userAgent.includes('Windows')
  ? 'http://map.localhost/'
  : 'map://localhost/';

export function thumbnailUrl(id) {
  return `${MAP_BASE}${id}/thumb.jpg`;
}

export function tileUrl(id, level, x, y) {
  return `${MAP_BASE}${id}/tiles/${level}/${x}_${y}.jpg`;
}
