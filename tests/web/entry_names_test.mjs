// The names the page gives texts in its .zip (web/page/texts.js), for runs
// whose names would clash on extraction: each row a run's texts in the
// order they end, and the names they get. No entry may be a folder of
// another: unzip and zipfile then fail, and a text is lost.
import assert from 'node:assert/strict';
import { test } from 'node:test';

const runs = [
  ['a text, then a folder of its name', ['top/b.txt', 'top/b.txt/m.txt', 'top/b.txt/n.txt'],
   ['top/b.txt', 'top/b (2).txt/m.txt', 'top/b (2).txt/n.txt']],
  ['a folder, then a text of its name', ['top/b.txt/m.txt', 'top/b.txt'], ['top/b.txt/m.txt', 'top/b (2).txt']],
  ['a folder named as a text but for case', ['B.txt', 'b.txt/m.txt'], ['B.txt', 'b (2).txt/m.txt']],
  ['names alike but for case', ['START.txt', 'start.txt', 'Start.txt'], ['START.txt', 'start (2).txt', 'Start (3).txt']],
  ['letters whose capitals are one', ['\u03c3.txt', '\u03c2.txt', 'start.txt', '\u017ftart.txt'],
   ['\u03c3.txt', '\u03c2 (2).txt', 'start.txt', '\u017ftart (2).txt']],
  ['letters whose capitals are two letters, or none of their own', ['stra\u00dfe.txt', 'strasse.txt', '\ufb01le.txt', 'file.txt'],
   ['stra\u00dfe.txt', 'strasse.txt', '\ufb01le.txt', 'file.txt']],
  ['names that start with a dot', ['.txt', '.txt', 'a/.maps/x.txt', 'a/.maps'], ['.txt', '.txt (2)', 'a/.maps/x.txt', 'a/.maps (2)']],
  ['accents composed or not', ['\u00e9mile.txt', 'e\u0301mile.txt'], ['\u00e9mile.txt', 'e\u0301mile (2).txt']],
  ['folders alike but for case keep their texts apart', ['Maps/a.txt', 'maps/a.txt'], ['Maps/a.txt', 'maps/a (2).txt']],
  ['no clash', ['a/b.txt', 'a/c.txt', 'b.txt'], ['a/b.txt', 'a/c.txt', 'b.txt']],
];

for (const [what, paths, names] of runs) {
  test(what, async () => {
    // A module of its own for each run: the names taken are the page's.
    const { entryName } = await import(`../../web/page/texts.js?${encodeURIComponent(what)}`);
    const got = paths.map(entryName);
    assert.deepEqual(got, names);
    const key = (name) => name.normalize('NFC').toUpperCase().toLowerCase();
    for (const name of got) {
      assert.ok(!got.some((other) => key(other).startsWith(key(name) + '/')), `${name} is also a folder`);
    }
  });
}
