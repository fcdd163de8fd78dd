// A map's row in the results, and its state.
import { announce } from '../live-region.js';
import { element, results } from '../dom.js';

export function newRow(path) {
  const row = element('li', 'map waiting');
  const title = element('div', 'title');
  title.append(element('span', 'name', path), element('span', 'state', 'waiting'));
  row.append(title);
  results.append(row);
  return row;
}

export function setState(row, path, name) {
  row.className = 'map ' + name.replace(/ /g, '-');
  row.querySelector('.state').textContent = name;
  announce(`${path}: ${name}`);
}
