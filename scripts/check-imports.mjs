#!/usr/bin/env node
// The page's storeys: every module of web/ imports only from its own storey
// or the storeys below it, and a feature never imports another feature.
//
//   app                                         (the composition root)
//   workspace  logger  canvas  account  assistant   (features)
//   stores                                      (the app-wide stores)
//   bike  cloud  settings                       (domain)
//   ui  desktop  shared                         (ground floor)
//
// A test (*.test.ts) follows its module's storey and may also import the test
// helpers of any storey (a `testing` folder or a module whose name ends in
// `testing.ts`). Reads `import … from`, `import()` and `export … from` in the
// .ts and .vue files under web/; prints each import that breaks the rule and
// exits 1 when there is one.
//
//   node scripts/check-imports.mjs
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

export const STOREYS = [
  ['app'],
  ['workspace', 'logger', 'canvas', 'account', 'assistant'],
  ['stores'],
  ['bike', 'cloud', 'settings'],
  ['ui', 'desktop', 'shared'],
];
const FEATURES = new Set(STOREYS[1]);
const LEVEL = new Map(STOREYS.flatMap((names, i) => names.map((name) => [name, STOREYS.length - i])));

function walk(dir, out = []) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) {
      if (entry.name !== 'public' && entry.name !== 'node_modules') walk(path, out);
    } else if (/\.(ts|vue)$/.test(entry.name)) out.push(path);
  }
  return out;
}

// Block comments and whole-line comments go; a specifier never spans them.
function code(text) {
  return text.replace(/\/\*[\s\S]*?\*\//g, '').replace(/^\s*\/\/.*$/gm, '');
}

const IMPORT =
  /\b(?:import\s+(?:type\s+)?[\w*{}\s,$]*?\s*from\s*|import\s*|export\s+(?:type\s+)?(?:\*(?:\s+as\s+\w+)?|\{[^}]*\})\s*from\s*|import\s*\(\s*)(['"])([^'"\n]+)\1/g;

/** The specifiers a module's text imports. */
export function specifiers(text) {
  return [...code(text).matchAll(IMPORT)].map((m) => m[2]);
}

const ENDINGS = ['', '.ts', '.vue', '.d.ts', '.mjs', '.js', '/index.ts'];

function resolveSpecifier(web, from, specifier) {
  const path = specifier.split('?')[0];
  let base;
  if (path.startsWith('@/')) base = join(web, path.slice(2));
  else if (path.startsWith('.')) base = resolve(dirname(from), path);
  else return null;
  for (const ending of ENDINGS) {
    const file = base + ending;
    if (existsSync(file) && statSync(file).isFile()) return file;
  }
  return base;
}

/** Every import between two modules of web/: { from, to, specifier }, paths relative to web/. */
export function importGraph(web) {
  const edges = [];
  for (const file of walk(web)) {
    for (const specifier of specifiers(readFileSync(file, 'utf8'))) {
      const target = resolveSpecifier(web, file, specifier);
      if (target === null) continue;
      const rel = (p) => relative(web, p).split(sep).join('/');
      edges.push({ from: rel(file), to: rel(target), specifier });
    }
  }
  return edges;
}

const isTest = (path) => /\.test\.ts$/.test(path);
const isTestHelper = (path) => /(^|\/)testing(\/|\.ts$)|[Tt]esting\.ts$/.test(path);

/** Why an import breaks the storeys, or null when it keeps them. */
export function breach(from, to, storeyOf = (path) => path.split('/')[0]) {
  const a = storeyOf(from);
  const b = storeyOf(to);
  if (isTest(from) && isTestHelper(to)) return null;
  if (a === b) return null;
  const la = LEVEL.get(a);
  const lb = LEVEL.get(b);
  if (la === undefined || lb === undefined) return null;
  if (lb > la) return 'upward';
  if (lb === la && FEATURES.has(a)) return 'across features';
  return null;
}

/** The imports that break the storeys. */
export function breaches(edges, storeyOf) {
  return edges.flatMap((edge) => {
    const kind = breach(edge.from, edge.to, storeyOf);
    return kind ? [{ ...edge, kind }] : [];
  });
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const web = fileURLToPath(new URL('../web', import.meta.url));
  const found = breaches(importGraph(web));
  for (const b of found) console.error(`web/${b.from}: ${b.kind} import of '${b.specifier}' (web/${b.to})`);
  if (found.length > 0) {
    console.error(`check-imports: ${found.length} import(s) break the storeys (scripts/check-imports.mjs)`);
    process.exit(1);
  }
  console.log('check-imports: every import keeps the storeys');
}
