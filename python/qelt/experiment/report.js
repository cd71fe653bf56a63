// Filters, sortable tables and the picture viewer; nothing is fetched.
function applyFilters() {
  const chosen = {};
  document.querySelectorAll("fieldset[data-key]").forEach(group => {
    chosen[group.dataset.key] = new Set(Array.from(group.querySelectorAll("input:checked"), input => input.value));
  });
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
// The summary's means again over the chosen pictures' runs; as written when every picture is chosen.
const summaryElement = document.getElementById("summary-data");
const summaryData = summaryElement ? JSON.parse(summaryElement.textContent) : null;
const summaryRows = Array.from(document.querySelectorAll("#summary tbody tr"), row => ({
  row, written: Array.from(row.cells, cell => [cell.textContent, cell.dataset.value])}));
// Each row's cells (a picture's runs of its settings: their count, and each measure's sum and
// count of values), found once by the row's settings.
const summaryGroups = new Map();
if (summaryData) {
  for (const cell of summaryData.cells) {
    const group = JSON.stringify(cell.slice(1, 1 + summaryData.keys.length));
    if (!summaryGroups.has(group)) summaryGroups.set(group, []);
    summaryGroups.get(group).push(cell);
  }
}
function summarise(chosen) {
  if (!summaryData) return;
  const keys = summaryData.keys.length;
  const every = summaryData.pictures.every(name => chosen.picture.has(name));
  summaryRows.forEach(({row, written}) => {
    const cells = Array.from(row.cells);
    if (every) {
      cells.forEach((cell, i) => { [cell.textContent, cell.dataset.value] = written[i]; });
      return;
    }
    const group = JSON.stringify(written.slice(0, keys).map(([_text, value]) => value));
    const parts = (summaryGroups.get(group) || []).filter(part => chosen.picture.has(part[0]));
    const runs = parts.reduce((total, part) => total + part[1 + keys], 0);
    if (!runs) row.hidden = true;
    cells[keys].textContent = cells[keys].dataset.value = String(runs);
    summaryData.measures.forEach((_name, j) => {
      const sum = parts.reduce((total, part) => total + part[2 + keys + 2 * j], 0);
      const count = parts.reduce((total, part) => total + part[3 + keys + 2 * j], 0);
      const mean = count ? sum / count : null;
      const cell = cells[keys + 1 + j];
      cell.textContent = three(mean);
      cell.dataset.value = mean === null ? "nan" : String(mean);
    });
  });
}
document.querySelectorAll("fieldset[data-key] input").forEach(input => input.addEventListener("change", applyFilters));
applyFilters();
document.querySelectorAll("table.sortable").forEach(table => {
  table.querySelectorAll("th").forEach((header, column) => header.addEventListener("click", () => {
    const ascending = header.dataset.order !== "ascending";
    table.querySelectorAll("th").forEach(other => delete other.dataset.order);
    header.dataset.order = ascending ? "ascending" : "descending";
    const body = table.tBodies[0];
    const value = row => row.cells[column].dataset.value;
    Array.from(body.rows).sort((a, b) => {
      const x = parseFloat(value(a)), y = parseFloat(value(b));
      const order = !isNaN(x) && !isNaN(y) ? x - y : value(a).localeCompare(value(b));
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
