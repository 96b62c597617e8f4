// Reference for the Flipkart benchmark: SheetJS merely loading the "Orders"
// sheet of each workbook and the ads report, as a page or a Node tool would
// read them before any analysis. Prints the row counts and the load time.
//   node sheetjs_load.js XLSX_MODULE_DIR ORDERS SETTLEMENT... ADS
"use strict";
const path = require("path");
const XLSX = require(path.join(process.argv[2], "xlsx"));

const files = process.argv.slice(3);
const start = process.hrtime.bigint();
const counts = files.map((file) => {
  const book = XLSX.readFile(file, file.endsWith(".csv") ? {} : { sheets: "Orders" });
  const sheet = book.Sheets[file.endsWith(".csv") ? book.SheetNames[0] : "Orders"];
  return XLSX.utils.decode_range(sheet["!ref"]).e.r + 1;
});
const took = Number(process.hrtime.bigint() - start) / 1e9;
console.log(`SheetJS rows: ${counts.join(", ")}; readFile ${took.toFixed(2)} s`);
