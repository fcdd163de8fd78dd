// A map's progress bar.
import { element } from '../dom.js';

function mebibytes(bytes) {
  return (bytes / (1 << 20)).toFixed(1) + ' MiB';
}

// A bar with the bytes done, shown once a map has been at work for a
// second.
export function progressOf(row) {
  const box = element('div', 'progress');
  const bar = element('progress');
  const label = element('span', 'progress-text', 'Starting');
  box.append(bar, ' ', label);
  let shown = false;
  const show = () => {
    shown = true;
    row.append(box);
  };
  const timer = setTimeout(show, 1000);
  return {
    update({ phase, done, total }) {
      bar.max = total;
      bar.value = done;
      const what = phase === 'read' ? 'Reading the map' : 'Writing the text';
      label.textContent = `${what}: ${mebibytes(done)} of ${mebibytes(total)}`;
    },
    end() {
      clearTimeout(timer);
      if (shown) box.remove();
    },
  };
}
