const ENTITIES = {
  '&': '&amp;',
  '<': '&lt;',
  '>': '&gt;',
  '"': '&quot;',
  "'": '&#39;',
};

/** Makes a text safe to place in markup, both as content and inside a quoted attribute. */
export function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (ch) => ENTITIES[ch]);
}

/** The user text of a rejection: the bridge rejects with the text itself, anything else is a fault of ours. */
export function errorText(error) {
  if (typeof error === 'string') return error;
  if (error && typeof error.message === 'string') return error.message;
  return String(error);
}

/** The file's own name in a path from this system or another ("C:\\Карты\\План.pdf" → "План.pdf"). */
export function fileName(path) {
  const parts = String(path).split(/[\\/]/).filter((part) => part !== '');
  return parts.length > 0 ? parts[parts.length - 1] : String(path);
}
