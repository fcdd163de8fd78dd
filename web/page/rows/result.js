// What a map's run came to: the state it puts the map in and the texts it
// keeps for the .zip, taken as the run ends; and, made once its row is in
// sight, the tool's console text, its exit status and its texts, or why the
// page could not finish it.
import { allButton, downloadLink, element } from '../dom.js';
import { entryName, written } from '../texts.js';
import { plainLine } from './plain-words.js';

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

// Status 0 with no file written: the tool left the map alone (a map of
// another version), which is not a copy done.
export function stateOf(answer) {
  return answer.status !== 0 ? 'failed' : answer.outputs.length > 0 ? 'done' : 'left alone';
}

// The texts of |answer| kept for the .zip, each under its name there,
// which is also the name its row shows it by and downloads it as
// (answer.named, [name, Blob]): names are given in the order the runs end.
export function keepTexts(answer) {
  answer.named = answer.outputs.map(([outputPath, blob]) => [entryName(outputPath), blob]);
  written.push(...answer.named);
  allButton.classList.toggle('unready', written.length < 2);
}

export function unfinished(row, why) {
  row.append(element('p', 'unfinished', `The page could not finish this map: ${why}. Nothing shown here came from the tool.`));
}

export function showAnswer(row, answer) {
  // Built whole before any of it is shown, so a result is never half there.
  const shown = document.createDocumentFragment();
  const printed = consoleText(answer.printed);
  shown.append(element('pre', 'console', printed), element('p', 'status', 'Exit status ' + answer.status));
  // A map failed or left alone: what it means, in a plain line.
  if (answer.status !== 0 || answer.outputs.length === 0) shown.append(element('p', 'plain', plainLine(printed)));
  // Shown, downloaded and put in the .zip under one name.
  for (const [name, blob] of answer.named) {
    const preview = element('details', 'preview');
    preview.append(element('summary', '', 'Show ' + name.split('/').pop()));
    preview.addEventListener('toggle', () => showPreview(preview, blob), { once: true });
    shown.append(downloadLink(name, blob), preview);
  }
  row.append(shown);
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
