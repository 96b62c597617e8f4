// Reference for the Amazon benchmark: nodejs-polars merely loading the two
// reports as text (every column a string) on all cores, the transaction
// report after its preamble. Prints the row counts and the time spent
// loading.
//   node polars_load.js <node_modules> <orders report> <transaction report>
"use strict";
const fs = require("fs");
const os = require("os");
const path = require("path");

const [modules, ordersPath, transactionsPath] = process.argv.slice(2);
const pl = require(path.resolve(modules, "nodejs-polars"));

// Lines before the "date/time" header line, found in the file's start.
function headerLine(file) {
  const fd = fs.openSync(file, "r");
  const head = Buffer.alloc(1 << 16);
  const size = fs.readSync(fd, head, 0, head.length, 0);
  fs.closeSync(fd);
  const lines = head.subarray(0, size).toString("utf8").split("\n");
  const at = lines.findIndex((line) => line.trim().toLowerCase().startsWith('"date/time",'));
  if (at < 0) throw new Error("no header line in " + file);
  return at;
}

// readCSV takes a string that does not end in .csv or .tsv for the CSV text
// itself, so such a report is read through a link that does.
function csvPath(file, extension) {
  if (file.endsWith(".csv") || file.endsWith(".tsv")) return file;
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "polars-load-"));
  const link = path.join(folder, "report" + extension);
  fs.symlinkSync(path.resolve(file), link);
  process.on("exit", () => fs.rmSync(folder, { recursive: true, force: true }));
  return link;
}

const ordersCsv = csvPath(ordersPath, ".tsv");
const transactionsCsv = csvPath(transactionsPath, ".csv");
const skipRows = headerLine(transactionsPath);
const start = process.hrtime.bigint();
const options = { inferSchemaLength: 0, quoteChar: '"' };
const [orders, transactions] = [
  pl.readCSV(ordersCsv, { ...options, sep: "\t", quoteChar: "" }),
  pl.readCSV(transactionsCsv, { ...options, skipRows }),
];
const took = Number(process.hrtime.bigint() - start) / 1e9;
console.log(
  `polars rows: ${orders.height} orders, ${transactions.height} transactions; ` +
    `readCSV ${took.toFixed(2)} s on ${pl.threadPoolSize ? pl.threadPoolSize() : "all"} threads`,
);
