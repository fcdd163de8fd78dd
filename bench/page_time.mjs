// Benchmark helper: the web page's time for a map, from the pick to the
// downloaded .txt saved by the browser, in headless Chromium from file://.
//   node page_time.mjs PAGE WEB_TOOLS MAP RUNS
// Prints each run's milliseconds, one a line.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const [page, tools, map, runs] = process.argv.slice(2);
const { chromium } = createRequire(path.join(path.resolve(tools), 'x.js'))('playwright-core');
const browser = await chromium.launch({
  executablePath: process.env.LORVINK_CHROMIUM || '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
         '--disable-sync', '--no-first-run'],
});
const size = readFileSync(map).readInt32LE(8);
for (let i = 0; i < Number(runs); i++) {
  const context = await browser.newContext({ acceptDownloads: true });
  const tab = await context.newPage();
  tab.setDefaultTimeout(60000);
  await tab.goto(pathToFileURL(page).href);
  const start = performance.now();
  await tab.setInputFiles('#pick-maps', map);
  const link = tab.locator('a.download');
  await link.waitFor();
  const [download] = await Promise.all([tab.waitForEvent('download'), link.click()]);
  const saved = await download.path();
  const elapsed = performance.now() - start;
  if (readFileSync(saved).length !== size) throw new Error('the download is not the lump');
  console.log(elapsed.toFixed(1));
  await context.close();
}
await browser.close();
