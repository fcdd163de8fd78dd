// What a map's run came to, shown in its row: the tool's console text, its
// exit status and its texts, or why the page could not finish it.
import { allButton, downloadLink, element } from '../dom.js';
import { entryName, written } from '../texts.js';
import { plainLine } from './plain-words.js';
import { setState } from './row.js';

const PREVIEW_BYTES = 64 * 1024;

// The console bytes as the tool wrote them, CR LF and bare LF alike, shown
// as lines.
function consoleText(chunks) {
  const bytes = new Uint8Array(chunks.reduce((n, c) => n + c.byteLength, 0));
  let at = 0;
  for (const chunk of chunks) {
    bytes.set(chunk, at);
    at += chunk.byteLength;
  }
  return new TextDecoder('latin1').decode(bytes).replace(/\r\n/g, '\n');
}

export function unfinished(row, path, why) {
  row.append(element('p', 'unfinished', `The page could not finish this map: ${why}. Nothing shown here came from the tool.`));
  setState(row, path, 'failed');
}

export function showAnswer(row, path, answer) {
  // Built whole before any of it is shown, so a result is never half there.
  const shown = document.createDocumentFragment();
  const printed = consoleText(answer.printed);
  shown.append(element('pre', 'console', printed), element('p', 'status', 'Exit status ' + answer.status));
  // A map failed or left alone: what it means, in a plain line.
  if (answer.status !== 0 || answer.outputs.length === 0) shown.append(element('p', 'plain', plainLine(printed)));
  const texts = [];
  for (const [outputPath, blob] of answer.outputs) {
    // Shown, downloaded and put in the .zip under one name.
    const name = entryName(outputPath);
    const preview = element('details', 'preview');
    preview.append(element('summary', '', 'Show ' + name.split('/').pop()));
    preview.addEventListener('toggle', () => showPreview(preview, blob), { once: true });
    shown.append(downloadLink(name, blob), preview);
    texts.push([name, blob]);
  }
  row.dataset.read = answer.read;  // the bytes of the map read to serve the tool's reads
  row.append(shown);
  written.push(...texts);
  // Status 0 with no file written: the tool left the map alone (a map of
  // another version), which is not a copy done.
  setState(row, path, answer.status !== 0 ? 'failed' : answer.outputs.length > 0 ? 'done' : 'left alone');
  allButton.classList.toggle('unready', written.length < 2);
}

async function showPreview(preview, blob) {
  let text;
  try {
    text = new TextDecoder('latin1').decode(await blob.slice(0, PREVIEW_BYTES).arrayBuffer());
    if (blob.size > PREVIEW_BYTES) text += '\n[…]';
  } catch (error) {
    text = `The page could not read the text (${error.name}).`;
  }
  preview.append(element('pre', 'text', text));
}
