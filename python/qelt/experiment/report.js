// Filters, the summary tables drawn a page at a time, sortable tables and the picture viewer; nothing is fetched.
function chosenValues() {
  const chosen = {};
  document.querySelectorAll("fieldset[data-key]").forEach(group => {
    chosen[group.dataset.key] = new Set(Array.from(group.querySelectorAll("input:checked"), input => input.value));
  });
  return chosen;
}
function applyFilters() {
  const chosen = chosenValues();
  document.querySelectorAll("[data-q], [data-noise], [data-picture]").forEach(element => {
    element.hidden = Object.keys(chosen).some(key => element.dataset[key] !== undefined &&
                                                     !chosen[key].has(element.dataset[key]));
  });
  if (typeof drawPlots === "function") drawPlots(chosen);
  summarise(chosen);
}
// Three significant digits, as the tables are written: ties go to the even digit.
function evenRound(scaled) {
  return Math.abs(scaled % 1) === 0.5 ? 2 * Math.round(scaled / 2) : Math.round(scaled);
}
function three(value) {
  if (value === null || Number.isNaN(value)) return "";
  if (value === 0) return "0";
  const digit = x => Math.floor(Math.log10(Math.abs(x)));
  let places = 2 - digit(value);
  const roundTo = p => p >= 0 ? evenRound(value * 10 ** p) / 10 ** p : evenRound(value / 10 ** -p) * 10 ** -p;
  const rounded = roundTo(places);
  if (rounded !== 0 && digit(rounded) > digit(value)) places -= 1;
  return places > 0 ? roundTo(places).toFixed(places) : roundTo(places).toFixed(0);
}
function cell(kind, value) {
  if (kind === "text") return `<td class="text" data-value="${escaped(value)}">${escaped(value)}</td>`;
  if (kind === "written" || kind === "count") return `<td data-value="${escaped(value)}">${escaped(value)}</td>`;
  return `<td data-value="${value === null ? "nan" : value}">${three(value)}</td>`;
}
function escaped(text) {
  return String(text).replace(/[&<>"]/g, c => ({"&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;"})[c]);
}
// How a table's values order: as numbers when both are, otherwise as text; no value (null) as "nan".
function sortValue(value) {
  if (value === null) return "nan";
  return value;
}
function compareValues(a, b) {
  const x = typeof a === "number" ? a : parseFloat(a), y = typeof b === "number" ? b : parseFloat(b);
  return !isNaN(x) && !isNaN(y) ? x - y : String(a).localeCompare(String(b));
}
// A table drawn from rows of values, the rows the filters choose in the order of the column
// last clicked, a page of them at a time with a pager below. ``kinds`` says how each column is
// written: "text" and "written" as they are (text on the left), "count" as a whole number,
// "number" with three significant digits; ``filtered`` names the columns the filters choose
// rows by.
class PagedTable {
  constructor(table, kinds, filtered) {
    this.table = table;
    this.kinds = kinds;
    this.filtered = filtered;
    this.rows = [];
    this.shown = [];
    this.first = 0;
    this.size = 100;
    this.order = null;
    this.body = table.tBodies[0];
    this.pager = document.createElement("div");
    this.pager.className = "pager";
    this.pager.dataset.table = table.id;
    this.pager.innerHTML = '<button type="button" data-go="first">first</button> ' +
      '<button type="button" data-go="previous">previous</button> <span class="rows"></span> ' +
      '<button type="button" data-go="next">next</button> <button type="button" data-go="last">last</button> ' +
      '<label>rows per page <select><option>25</option><option selected>100</option><option>500</option>' +
      '<option value="all">all</option></select></label>';
    table.after(this.pager);
    this.pager.querySelectorAll("button").forEach(button => button.addEventListener("click", () => {
      const last = Math.max(0, Math.floor((this.shown.length - 1) / this.size) * this.size);
      this.first = {first: 0, previous: Math.max(0, this.first - this.size),
                    next: Math.min(last, this.first + this.size), last}[button.dataset.go];
      this.draw();
    }));
    this.pager.querySelector("select").addEventListener("change", event => {
      this.size = event.target.value === "all" ? Infinity : Number(event.target.value);
      this.first = 0;
      this.draw();
    });
    table.querySelectorAll("th").forEach((header, column) => header.addEventListener("click", () => {
      const ascending = header.dataset.order !== "ascending";
      table.querySelectorAll("th").forEach(other => delete other.dataset.order);
      header.dataset.order = ascending ? "ascending" : "descending";
      this.order = {column, ascending};
      this.choose(this.rows, this.chosen);
    }));
  }
  // The rows to show of ``rows``: those whose filtered columns the filters choose, sorted; from the first page.
  choose(rows, chosen) {
    this.rows = rows;
    this.chosen = chosen;
    const keys = Object.entries(this.filtered);
    this.shown = rows.filter(row => keys.every(([key, column]) => chosen[key].has(row[column])));
    if (this.order) {
      const {column, ascending} = this.order;
      const sign = ascending ? 1 : -1;
      this.shown = this.shown.map(row => [sortValue(row[column]), row])
        .sort((a, b) => sign * compareValues(a[0], b[0])).map(pair => pair[1]);
    }
    this.first = 0;
    this.draw();
  }
  draw() {
    const page = this.shown.slice(this.first, this.first + this.size);
    const attributes = Object.entries(this.filtered);
    this.body.innerHTML = page.map(row => "<tr" + attributes.map(([key, column]) =>
      ` data-${key}="${escaped(row[column])}"`).join("") + ">" +
      row.map((value, column) => cell(this.kinds[column], value)).join("") + "</tr>").join("\n");
    const count = this.shown.length, last = Math.min(count, this.first + this.size);
    this.pager.querySelector(".rows").textContent = count ?
      `rows ${(this.first + 1).toLocaleString("en")}\u2013${last.toLocaleString("en")} of ${count.toLocaleString("en")}`
      : "no row chosen";
    this.pager.querySelector('[data-go="first"]').disabled = this.pager.querySelector('[data-go="previous"]').disabled =
      this.first === 0;
    this.pager.querySelector('[data-go="next"]').disabled = this.pager.querySelector('[data-go="last"]').disabled =
      last >= count;
  }
}
// The summary's rows and each picture's, from the data the page holds: for each row of the
// summary its settings (as written), n runs and means over every picture; for each picture
// and row its runs and each measure's sum and count.
const summaryElement = document.getElementById("summary-data");
const summaryData = summaryElement ? JSON.parse(summaryElement.textContent) : null;
const summaryTable = summaryData && document.getElementById("summary");
let summaryTables = null;
if (summaryTable) {
  const keys = summaryData.keys.length, measures = summaryData.measures.length;
  const filtered = {q: summaryData.keys.indexOf("q"), noise: summaryData.keys.indexOf("noise")};
  const perPicture = {picture: 0, q: filtered.q + 1, noise: filtered.noise + 1};
  const kinds = [...summaryData.keys.map(key => key === "q" || key === "amount" ? "written" : "text"), "count",
                 ...summaryData.measures.map(() => "number")];
  // Each row's cells, and each picture's rows with its own means.
  const parts = summaryData.rows.map(() => []);
  const pictureRows = summaryData.cells.map(cell => {
    parts[cell[0]].push(cell);
    const own = [];
    for (let j = 0; j < measures; j++) own.push(cell[4 + 2 * j] ? cell[3 + 2 * j] / cell[4 + 2 * j] : null);
    return [summaryData.pictures[cell[1]], ...summaryData.rows[cell[0]].slice(0, keys), cell[2], ...own];
  });
  summaryTables = {summary: new PagedTable(summaryTable, kinds, filtered),
                   perPicture: new PagedTable(document.getElementById("per-picture"), ["text", ...kinds], perPicture),
                   parts, pictureRows, keys, measures};
}
// The summary's means again over the chosen pictures' runs; as written when every picture is chosen.
function summarise(chosen) {
  if (!summaryTables) return;
  const {summary, perPicture, parts, pictureRows, keys, measures} = summaryTables;
  const every = summaryData.pictures.every(name => chosen.picture.has(name));
  const chosenPictures = summaryData.pictures.map(name => chosen.picture.has(name));
  const rows = every ? summaryData.rows : summaryData.rows.map((row, place) => {
    const own = parts[place].filter(part => chosenPictures[part[1]]);
    const runs = own.reduce((total, part) => total + part[2], 0);
    const means = [];
    for (let j = 0; j < measures; j++) {
      let sum = 0, count = 0;
      for (const part of own) { sum += part[3 + 2 * j]; count += part[4 + 2 * j]; }
      means.push(count ? sum / count : null);
    }
    return [...row.slice(0, keys), runs, ...means];
  }).filter(row => row[keys] > 0);
  summary.choose(rows, chosen);
  perPicture.choose(pictureRows, chosen);
}
document.querySelectorAll("fieldset[data-key] input").forEach(input => input.addEventListener("change", applyFilters));
applyFilters();
// The tables written whole sort their rows in place.
document.querySelectorAll("table.sortable").forEach(table => {
  if (summaryTable && (table === summaryTable || table.id === "per-picture")) return;
  table.querySelectorAll("th").forEach((header, column) => header.addEventListener("click", () => {
    const ascending = header.dataset.order !== "ascending";
    table.querySelectorAll("th").forEach(other => delete other.dataset.order);
    header.dataset.order = ascending ? "ascending" : "descending";
    const body = table.tBodies[0];
    const value = row => row.cells[column].dataset.value ?? row.cells[column].textContent;
    Array.from(body.rows).sort((a, b) => {
      const order = compareValues(value(a), value(b));
      return ascending ? order : -order;
    }).forEach(row => body.appendChild(row));
  }));
});
const viewer = document.getElementById("viewer");
document.querySelectorAll(".strip img").forEach(image => image.addEventListener("click", () => {
  viewer.querySelector("img").src = image.src;
  viewer.querySelector("p").textContent = image.alt;
  viewer.hidden = false;
}));
viewer.addEventListener("click", () => { viewer.hidden = true; });
document.addEventListener("keydown", event => { if (event.key === "Escape") viewer.hidden = true; });
