// A loopback https server for the geometry import journeys: its certificate
// comes from an authority made for the run (openssl), and the back-end is
// started with --import-test-server so that every page it fetches comes from
// here, whatever the address's host. It serves a product page with a
// two-setting geometry table, a shop page without one, a page of 50 MB and
// 404 for anything else.
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { createServer, type Server } from 'node:https';
import { join } from 'node:path';

const DEG = Math.PI / 180;

interface Frame {
  size: string;
  reach: number;
  hta: number;
  rc: number;
  bbDrop: number;
  offset: number;
  a2c: number;
  lower: number;
  htl: number;
  staE: number;
  r: number;
}

function printed(f: Frame) {
  const h = f.hta * DEG;
  const L = f.a2c + f.lower + f.htl;
  const stack = L * Math.sin(h) - f.offset * Math.cos(h) + f.bbDrop;
  const fc = f.reach + f.offset * Math.sin(h) + L * Math.cos(h);
  return {
    'Reach (mm)': f.reach.toFixed(0),
    'Stack (mm)': stack.toFixed(0),
    'Head tube angle': `${f.hta.toFixed(1)}°`,
    'Seat tube angle (effective)': `${f.staE.toFixed(1)}°`,
    'Head tube length (mm)': f.htl.toFixed(0),
    'Chainstay length (mm)': Math.hypot(f.rc, f.bbDrop).toFixed(0),
    'BB drop (mm)': f.bbDrop.toFixed(0),
    'BB height (mm)': (f.r - f.bbDrop).toFixed(0),
    'Wheelbase (mm)': (fc + f.rc).toFixed(0),
    'Fork offset (mm)': f.offset.toFixed(0),
    'Axle to crown (mm)': f.a2c.toFixed(0),
    'Trail (mm)': ((f.r * Math.cos(h) - f.offset) / Math.sin(h)).toFixed(0),
  };
}

const low: Frame[] = ['S', 'M', 'L'].map((size, i) => ({
  size,
  reach: 440 + 25 * i,
  hta: 64.5,
  rc: 435,
  bbDrop: 32,
  offset: 44,
  a2c: 571,
  lower: 5,
  htl: 95 + 10 * i,
  staE: 77 + 0.5 * i,
  r: 376,
}));
const high = low.map((f) => ({ ...f, hta: f.hta + 0.5, staE: f.staE + 0.5, bbDrop: f.bbDrop - 7, reach: f.reach + 5 }));

/** The product page: one table, a merged header cell over each setting's sizes. */
export function geometryPage(): string {
  const rows = Object.keys(printed(low[0]!));
  const cells = (frames: Frame[], row: string) =>
    frames.map((f) => `<td>${printed(f)[row as keyof ReturnType<typeof printed>]}</td>`).join('');
  return `<!doctype html><html><head><meta charset="utf-8"><title>Ridgeline Tallus 2025 Geometry | Ridgeline</title>
<style>body{font-family:'DejaVu Sans',Arial,sans-serif;margin:24px;background:#fff;color:#222}
table{border-collapse:collapse}th,td{border:1px solid #bbb;padding:6px 14px;text-align:center;font-size:16px}
td:first-child,th:first-child{text-align:left}</style></head><body>
<h1>Ridgeline Tallus 2025</h1><table id="geometry"><thead>
<tr><th rowspan="2">Frame size</th><th colspan="3">Low</th><th colspan="3">High</th></tr>
<tr>${[...low, ...high].map((f) => `<th>${f.size}</th>`).join('')}</tr></thead><tbody>
${rows.map((row) => `<tr><td>${row}</td>${cells(low, row)}${cells(high, row)}</tr>`).join('\n')}
<tr><td>Wheel size</td>${'<td>29"</td>'.repeat(6)}</tr></tbody></table></body></html>`;
}

export interface PageServer {
  port: number;
  caFile: string;
  close(): Promise<void>;
}

export async function startPageServer(work: string): Promise<PageServer> {
  const run = (args: string[]) => execFileSync('openssl', args, { cwd: work, stdio: 'ignore' });
  writeFileSync(join(work, 'leaf.ext'), 'subjectAltName=DNS:bikes.example.com\n');
  run(['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '2', '-subj', '/CN=Kinetrix test authority']);
  run(['req', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'leaf.key', '-out', 'leaf.csr', '-subj', '/CN=bikes.example.com']);
  run(['x509', '-req', '-in', 'leaf.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-out', 'leaf.pem', '-days', '2', '-extfile', 'leaf.ext']);
  const page = geometryPage();
  const huge = Buffer.alloc(50_000_000, 'x');
  const server: Server = createServer(
    { key: readFileSync(join(work, 'leaf.key')), cert: readFileSync(join(work, 'leaf.pem')) },
    (req, res) => {
      if (req.url === '/tallus') {
        res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' }).end(page);
      } else if (req.url === '/shop') {
        res.writeHead(200, { 'content-type': 'text/html' }).end('<html><body><table><tr><td>Price</td><td>2999</td></tr></table></body></html>');
      } else if (req.url === '/huge') {
        res.writeHead(200, { 'content-type': 'text/html', 'content-length': huge.length }).end(huge);
      } else {
        res.writeHead(404, { 'content-type': 'text/html' }).end('<h1>Not found</h1>');
      }
    },
  );
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
  const address = server.address();
  if (!address || typeof address === 'string') throw new Error('the page server has no port');
  return {
    port: address.port,
    caFile: join(work, 'ca.pem'),
    close: () => new Promise((done) => server.close(() => done())),
  };
}
