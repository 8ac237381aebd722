// Throughput of Node's URL class on the inputs of urltestdata.json, each with its base, to
// compare with url_benchmark (same three measurements). Usage:
//   node benchmarks/url/node_url_bench.js [path/to/urltestdata.json] [seconds per measurement]
'use strict';

const fs = require('fs');
const path = require('path');

const dataPath = process.argv[2] ||
    path.join(__dirname, '..', '..', 'tests', 'data', 'wpt', 'url', 'urltestdata.json');
const seconds = Number(process.argv[3] || 2);

const all = JSON.parse(fs.readFileSync(dataPath, 'utf8'))
    .filter((test) => typeof test === 'object')
    .map((test) => ({ input: test.input, base: test.base === null ? undefined : test.base,
                      failure: test.failure === true }));
const valid = all.filter((c) => !c.failure);

let sink = 0;

function parseCase(c) {
    try {
        return new URL(c.input, c.base);
    } catch {
        return null;
    }
}

const measurements = {
    ParseAll: [all, (c) => { if (parseCase(c)) sink++; }],
    ParseAllHref: [all, (c) => { const u = parseCase(c); if (u) sink += u.href.length; }],
    ParseValid: [valid, (c) => { if (parseCase(c)) sink++; }],
};

for (const [name, [cases, run]] of Object.entries(measurements)) {
    // Warm up so the JIT has compiled the loop before it is timed.
    const warmEnd = process.hrtime.bigint() + 500_000_000n;
    while (process.hrtime.bigint() < warmEnd) {
        for (const c of cases) run(c);
    }
    let urls = 0;
    const start = process.hrtime.bigint();
    const end = start + BigInt(Math.round(seconds * 1e9));
    let now = start;
    while (now < end) {
        for (const c of cases) run(c);
        urls += cases.length;
        now = process.hrtime.bigint();
    }
    const elapsed = Number(now - start) / 1e9;
    console.log(`${name.padEnd(14)} ${Math.round(urls / elapsed).toLocaleString('en-US')} URLs/s` +
                ` (${cases.length} cases, node ${process.version})`);
}
if (sink === 42) console.log('');
