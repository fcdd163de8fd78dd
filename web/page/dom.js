// The page's own elements, and the makers of new ones.
export const results = document.getElementById('results');
export const announcer = document.getElementById('announcer');
export const allButton = document.getElementById('download-all');
export const dropZone = document.getElementById('drop');

export function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

export function downloadLink(name, blob) {
  const link = element('a', 'download', 'Download ' + name.split('/').pop());
  link.href = URL.createObjectURL(blob);
  link.download = name.split('/').pop();
  return link;
}
