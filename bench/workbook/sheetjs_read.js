// Reference: SheetJS (tools/producers) reading one sheet of a workbook and
// visiting every cell's value, timed per call in this process.
//   NODE_PATH=tools/producers/node_modules node sheetjs_read.js FILE SHEET REPEATS
"use strict";
const XLSX = require("xlsx");

const [file, sheet, repeats] = [process.argv[2], process.argv[3], Number(process.argv[4] || 1)];
let first = 0;
let firstCpu = 0;
let best = Infinity;
let cells = 0;
for (let i = 0; i < repeats; ++i) {
  const start = process.hrtime.bigint();
  const cpuStart = process.cpuUsage();
  const book = XLSX.readFile(file, { dense: true, sheets: sheet });
  // A dense sheet is its array of rows (with "!ref" and the like beside).
  const ws = book.Sheets[sheet];
  const rows = ws["!data"] || ws;
  cells = 0;
  for (let r = 0; r < rows.length; ++r) {
    const row = rows[r];
    if (!row) continue;
    for (let c = 0; c < row.length; ++c) if (row[c] && row[c].v !== undefined) ++cells;
  }
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  if (i === 0) {
    first = seconds;
    const cpu = process.cpuUsage(cpuStart);
    firstCpu = (cpu.user + cpu.system) / 1e6;
  }
  best = Math.min(best, seconds);
}
const rss = process.resourceUsage().maxRSS / 1024;
console.log(
  `RESULT first=${first.toFixed(6)} best=${best.toFixed(6)} cpu=${firstCpu.toFixed(6)} cells=${cells} rss_mib=${rss.toFixed(1)}`,
);
