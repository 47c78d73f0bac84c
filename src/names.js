// How a map's name is shown. A name is stored as the user gave it or as the PDF's file name
// without its extension, where underscores often stand for spaces ("Генплан_Москвы_2024"); shown
// with spaces, such a name reads as words and breaks between them on a card.

/** The name as the page shows it: each run of underscores a space, white space at the ends
 * dropped; a name of underscores alone stays as it is. */
export function displayName(name) {
  const text = String(name);
  const spaced = text.replace(/_+/g, ' ').trim();
  return spaced === '' ? text : spaced;
}
