// Builds the single-file page: the worker bundled with the WebAssembly
// module inlined, then the page script with the worker's text inlined,
// then both into index.html.
//   node build.mjs NODE_MODULES MODULE OUT_HTML VERSION
// NODE_MODULES is where npm installed this folder's package-lock.json (the
// build folder's web-tools/node_modules). The same sources give the same
// bytes: nothing of the time, the paths or the machine goes in.
import { createHash } from 'node:crypto';
import { readFile, writeFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const [nodeModules, module, out, version] = process.argv.slice(2);
const esbuild = createRequire(path.join(path.resolve(nodeModules), 'x.js'))('esbuild');
const common = { bundle: true, write: false, minify: true, format: 'iife', target: 'es2020', legalComments: 'none',
                 absWorkingDir: here, nodePaths: [path.resolve(nodeModules)], logLevel: 'error' };

const worker = await esbuild.build({
  ...common,
  entryPoints: [path.join(here, 'worker', 'main.js')],
  loader: { '.wasm': 'binary' },
  plugins: [{
    name: 'module',
    setup(build) {
      build.onResolve({ filter: /lorvink\.wasm$/ }, () => ({ path: path.resolve(module) }));
    },
  }],
});
const page = await esbuild.build({
  ...common,
  entryPoints: [path.join(here, 'page', 'main.js')],
  plugins: [{
    name: 'worker-source',
    setup(build) {
      build.onResolve({ filter: /^worker-source$/ }, () => ({ path: 'worker-source', namespace: 'inline' }));
      build.onLoad({ filter: /.*/, namespace: 'inline' }, () => ({ contents: worker.outputFiles[0].text, loader: 'text' }));
    },
  }],
});
const template = await readFile(path.join(here, 'index.html'), 'utf8');
// </script> must not end the page's script early.
const script = page.outputFiles[0].text.replace(/<\/script/gi, '<\\/script');
const style = template.match(/<style>([^]*?)<\/style>/)[1];
// The page's policy lets run only the script and the style it was built
// with, by their hashes: markup that reaches the page by any way (an
// attribute, an element) runs nothing. A hash is of the element's text as
// the browser reads it, which turns each CR and CR LF into LF and each NUL
// into another character: the text must hold neither, to be hashed as it
// is written.
const hash = (text) => {
  if (/[\r\0]/.test(text)) throw new Error('an inline script or style holds a CR or a NUL: its hash would not match');
  return `'sha256-${createHash('sha256').update(text, 'utf8').digest('base64')}'`;
};
const html = template.replace('@VERSION@', version)
  .replace('@SCRIPT_HASH@', hash(script))
  .replace('@STYLE_HASH@', hash(style))
  .replace('/*@SCRIPT@*/', () => script);
await writeFile(out, html);
