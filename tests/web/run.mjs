// Runs the web page's tests (web_page_test.mjs) in each browser engine of
// browsers.mjs in turn, and records each engine's outcome, with its name
// and version, in STATUS_DIR/web_page-ENGINE.txt for the summary make test
// prints. An engine whose browser, driver or packages are missing is not
// run, and says why; outside CI that is no failure (exit 77, skipped, when
// no engine ran at all), under CI, where tools/install-deps.sh installs
// everything, it is one.
//   node run.mjs PAGE WEB_TOOLS STATUS_DIR
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { ENGINES, missing } from './browsers.mjs';

const [page, tools, statusDir] = process.argv.slice(2);
const here = path.dirname(fileURLToPath(import.meta.url));
const top = path.resolve(here, '..', '..');
const shown = path.relative(top, path.resolve(page)).startsWith('..') ? page : path.relative(top, path.resolve(page));
mkdirSync(statusDir, { recursive: true });

const record = (engine, what) => {
  writeFileSync(path.join(statusDir, `web_page-${engine}.txt`), `${'web_page'.padEnd(14)} ${shown.padEnd(30)} ${what}\n`);
};

// Each run's TAP report and browser version, read for its status line.
const scratch = mkdtempSync(path.join(tmpdir(), 'lorvink-web-status-'));
let failed = false;
let ran = 0;
for (const engine of ENGINES) {
  const why = existsSync(page) ? missing(engine, path.resolve(tools))
                               : 'the page was not built (Zig or the web packages are missing: tools/install-deps.sh)';
  if (why) {
    console.log(`web_page in ${engine} not run: ${why}`);
    record(engine, `not run: ${why}`);
    if (process.env.CI) failed = true;
    continue;
  }
  const tap = path.join(scratch, `${engine}.tap`);
  const versionFile = path.join(scratch, `${engine}.version`);
  const result = spawnSync(process.execPath, [
    '--test', '--test-reporter=tap', '--test-reporter-destination=stdout',
    '--test-reporter=tap', `--test-reporter-destination=${tap}`, path.join(here, 'web_page_test.mjs'),
  ], {
    stdio: 'inherit',
    env: { ...process.env, LORVINK_PAGE: page, LORVINK_WEB_TOOLS: tools, LORVINK_ENGINE: engine,
           LORVINK_VERSION_FILE: versionFile },
  });
  ran++;
  const summary = existsSync(tap) ? readFileSync(tap, 'utf8') : '';
  const count = (what) => Number((summary.match(new RegExp(`^# ${what} (\\d+)$`, 'm')) || [0, 0])[1]);
  const version = existsSync(versionFile) ? readFileSync(versionFile, 'utf8') : engine;
  const outcome = result.status === 0 ? 'passed' : 'FAILED';
  if (result.status !== 0) failed = true;
  record(engine, `ran in ${version}, from file://: ${outcome} (${count('pass')} cases passed, `
                 + `${count('fail')} failed, ${count('skipped')} skipped)`);
}
rmSync(scratch, { recursive: true, force: true });
process.exit(failed ? 1 : ran === 0 ? 77 : 0);
