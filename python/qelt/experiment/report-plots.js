// The plots drawn from the runs the filters choose, as SVG: the mean of each point with its
// points and its band (the bootstrap from a fixed stream, or the least and the most).
// A sweep where no run succeeded has no plots, and so no data for them.
const plotElement = document.getElementById("plot-data");
const plotData = plotElement ? JSON.parse(plotElement.textContent) : null;
const runs = plotData ? plotData.runs.map(row => Object.fromEntries(plotData.columns.map((name, i) => [name, row[i]])))
  : [];
const SVG = "http://www.w3.org/2000/svg";
// Each noise model, connexity and the pictures drawn as in the figure files: colour, marker, dashes.
const STYLES = plotData ? plotData.styles : {};
function dashes(style) { return style.dashes.length ? style.dashes.map(d => d * 1.5).join(",") : "none"; }
// A point's marker, centred on (x, y), of radius r.
function marker(style, x, y, r, parent) {
  const fill = {fill: style.colour};
  if (style.marker === "s") return node("rect", {x: x - r, y: y - r, width: 2 * r, height: 2 * r, ...fill}, parent);
  if (style.marker === "^") return node("polygon", {points: `${x},${y - r * 1.2} ${x - r * 1.1},${y + r * 0.8} ` +
                                                            `${x + r * 1.1},${y + r * 0.8}`, ...fill}, parent);
  if (style.marker === "D") return node("polygon", {points: `${x},${y - r * 1.3} ${x + r},${y} ${x},${y + r * 1.3} ` +
                                                            `${x - r},${y}`, ...fill}, parent);
  if (style.marker === "v") return node("polygon", {points: `${x},${y + r * 1.2} ${x - r * 1.1},${y - r * 0.8} ` +
                                                            `${x + r * 1.1},${y - r * 0.8}`, ...fill}, parent);
  return node("circle", {cx: x, cy: y, r, ...fill}, parent);
}

function node(name, attributes, parent, text) {
  const element = document.createElementNS(SVG, name);
  for (const [key, value] of Object.entries(attributes)) element.setAttribute(key, value);
  if (text !== undefined) element.textContent = text;
  if (parent) parent.appendChild(element);
  return element;
}
function least(values) { return values.reduce((a, b) => Math.min(a, b), Infinity); }
function most(values) { return values.reduce((a, b) => Math.max(a, b), -Infinity); }
function distinct(values) { return Array.from(new Set(values)).sort((a, b) => a - b); }
// A stream of uniform numbers in [0, 1) from a 32-bit seed, the same in every browser.
function stream(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6D2B79F5) >>> 0;
    let t = Math.imul(state ^ (state >>> 15), state | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
// The k-th least of values[low..high] in place (the values about it partly sorted).
function select(values, k, low, high) {
  while (low < high) {
    const pivot = values[(low + high) >> 1];
    let i = low, j = high;
    while (i <= j) {
      while (values[i] < pivot) i++;
      while (values[j] > pivot) j--;
      if (i <= j) { const t = values[i]; values[i] = values[j]; values[j] = t; i++; j--; }
    }
    if (k <= j) high = j; else if (k >= i) low = i; else break;
  }
  return values[k];
}
// The p-th percentiles of the values: between the two values about the place p / 100 of the way
// from the least to the most, in proportion.
function percentiles(values, ps) {
  const copy = Float64Array.from(values), last = copy.length - 1;
  return ps.map(p => {
    const place = p / 100 * last, low = Math.floor(place), high = Math.ceil(place);
    const a = select(copy, low, 0, last), b = high === low ? a : select(copy, high, 0, last);
    return a + (b - a) * (place - low);
  });
}
// Each resample's draws for n values: every point's stream starts from the same seed, so the
// places drawn depend on n alone and are drawn once.
const drawnPlaces = new Map();
function places(n) {
  if (!drawnPlaces.has(n)) {
    const random = stream(plotData.seed), drawn = new Int32Array(plotData.resamples * n);
    for (let k = 0; k < drawn.length; k++) drawn[k] = Math.floor(random() * n);
    drawnPlaces.set(n, drawn);
  }
  return drawnPlaces.get(n);
}
// The bands found so far, by their values: a filter that leaves a point's values as they were
// finds its band again.
const bands = new Map();
// The mean of the values and the band around it; each point draws from a fresh stream, so
// that a point's band does not depend on what else is drawn.
function band(values) {
  const n = values.length, mean = values.reduce((a, b) => a + b, 0) / n;
  if (plotData.interval === "range" || n < 2) return {mean, low: least(values), high: most(values), n};
  const key = values.join(" ");
  const known = bands.get(key);
  if (known) return Object.assign({}, known);
  const drawn = places(n), means = new Float64Array(plotData.resamples);
  for (let r = 0, k = 0; r < means.length; r++) {
    let sum = 0;
    for (let i = 0; i < n; i++, k++) sum += values[drawn[k]];
    means[r] = sum / n;
  }
  const [low, high] = percentiles(means, [2.5, 97.5]);
  if (bands.size > 100000) bands.clear();
  const found = {mean, low, high, n};
  bands.set(key, found);
  return Object.assign({}, found);
}
// The points of a curve: the runs grouped by x, each group's mean and band of y.
function curve(chosen, x, y) {
  const groups = new Map();
  for (const run of chosen) {
    if (run[y] === null) continue;
    if (!groups.has(run[x])) groups.set(run[x], []);
    groups.get(run[x]).push(run[y]);
  }
  return Array.from(groups, ([at, values]) => Object.assign({x: at}, band(values))).sort((a, b) => a.x - b.x);
}
function nText(counts) {
  if (!counts.length) return "no runs";
  const low = least(counts), high = most(counts);
  return low === high ? `n = ${low}` : `n = ${low}\u2013${high}`;
}
function number(value) { return String(+value.toPrecision(6)); }
function linearTicks(low, high) {
  const rough = (high - low) / 5 || 1, power = 10 ** Math.floor(Math.log10(rough));
  const step = [1, 2, 5, 10].map(m => m * power).find(s => s >= rough);
  const ticks = [];
  for (let v = Math.ceil(low / step) * step; v <= high + step * 1e-9; v += step) ticks.push(+v.toPrecision(12));
  return ticks;
}
function logTicks(low, high) {
  const ticks = [];
  for (let e = Math.floor(Math.log10(low)); e <= Math.ceil(Math.log10(high)); e++)
    for (const m of [1, 2, 5]) if (m * 10 ** e >= low && m * 10 ** e <= high) ticks.push(+(m * 10 ** e).toPrecision(12));
  return ticks.length >= 2 ? ticks : [low, high];
}
function scale(low, high, from, to, log) {
  const f = log ? Math.log10 : v => v, a = f(low), b = f(high);
  return v => from + (f(v) - a) / ((b - a) || 1) * (to - from);
}
// One panel: its axes with labelled ticks, each curve's band, mean line and points (or, for
// kind "points", a point per x with its bar and name), and a legend giving each curve's n.
function panel(layout, counts) {
  const width = layout.width || 330, plotHeight = 200, left = 56, right = 14, top = 24, bottom = 40;
  const svg = node("svg", {class: "panel", width, height: top + plotHeight + bottom + 16 * (layout.curves.length + 1)});
  const xs = layout.curves.flatMap(c => c.points.map(p => p.x));
  // The panels of a figure share their y range, so that they compare at a glance.
  const ys = layout.yRange || layout.curves.flatMap(c => c.points.flatMap(p => [p.low, p.high]));
  node("text", {x: left + (width - left - right) / 2, y: 15, "text-anchor": "middle", class: "title"}, svg, layout.title);
  if (!xs.length) {
    node("text", {x: left, y: top + 40, class: "nothing"}, svg, "no run chosen");
    return svg;
  }
  let [xLow, xHigh, yLow, yHigh] = [least(xs), most(xs), least(ys), most(ys)];
  if (layout.xLog) { xLow /= 1.25; xHigh *= 1.25; }
  else { const pad = (xHigh - xLow) * 0.04 || 1; xLow -= pad; xHigh += pad; }
  if (layout.yLog) { yLow /= 1.3; yHigh *= 1.3; }
  else {
    if (layout.yFromZero) yLow = 0;
    const pad = (yHigh - yLow) * 0.06 || 0.5;
    if (!layout.yFromZero) yLow -= pad;
    yHigh += pad;
  }
  const X = scale(xLow, xHigh, left, width - right, layout.xLog);
  const Y = scale(yLow, yHigh, top + plotHeight, top, layout.yLog);
  node("rect", {class: "frame", x: left, y: top, width: width - left - right, height: plotHeight}, svg);
  const xTicks = (layout.xTicks || linearTicks(xLow, xHigh)).filter(v => v >= xLow && v <= xHigh);
  const yTicks = (layout.yLog ? logTicks(yLow, yHigh) : linearTicks(yLow, yHigh)).filter(v => v >= yLow && v <= yHigh);
  const xAxis = node("g", {class: "x-ticks"}, svg), yAxis = node("g", {class: "y-ticks"}, svg);
  for (const v of xTicks) {
    node("line", {class: "tick", x1: X(v), x2: X(v), y1: top + plotHeight, y2: top + plotHeight + 4}, xAxis);
    node("text", {x: X(v), y: top + plotHeight + 15, "text-anchor": "middle"}, xAxis, (layout.xText || number)(v));
  }
  for (const v of yTicks) {
    node("line", {class: "tick", x1: left - 4, x2: left, y1: Y(v), y2: Y(v)}, yAxis);
    node("text", {x: left - 6, y: Y(v) + 4, "text-anchor": "end"}, yAxis, number(v));
  }
  node("text", {x: left + (width - left - right) / 2, y: top + plotHeight + 32, "text-anchor": "middle",
                class: "x-label"}, svg, layout.xLabel);
  node("text", {x: 12, y: top + plotHeight / 2, "text-anchor": "middle", class: "y-label",
                transform: `rotate(-90 12 ${top + plotHeight / 2})`}, svg, layout.yLabel);
  const legendTop = top + plotHeight + bottom + 12;
  node("text", {x: left, y: legendTop}, svg, layout.legend);
  layout.curves.forEach((c, index) => {
    const own = c.points.map(p => p.n);
    counts.push(...own);
    const group = node("g", {class: "curve", "data-label": c.label, "data-n": nText(own),
                             "data-x": JSON.stringify(c.points.map(p => p.x)),
                             "data-means": JSON.stringify(c.points.map(p => p.mean)),
                             "data-lows": JSON.stringify(c.points.map(p => p.low)),
                             "data-highs": JSON.stringify(c.points.map(p => p.high))}, svg);
    if (c.kind === "points") {
      for (const p of c.points) {
        node("line", {x1: X(p.x), x2: X(p.x), y1: Y(p.low), y2: Y(p.high), stroke: c.style.colour}, group);
        marker(c.style, X(p.x), Y(p.mean), 3.5, group);
        node("text", {x: X(p.x) + 6, y: Y(p.mean) - 5}, group, p.name);
      }
    } else {
      const outline = c.points.map(p => `${X(p.x)},${Y(p.high)}`).concat(
        c.points.slice().reverse().map(p => `${X(p.x)},${Y(p.low)}`));
      node("polygon", {points: outline.join(" "), fill: c.style.colour, "fill-opacity": 0.18}, group);
      node("polyline", {points: c.points.map(p => `${X(p.x)},${Y(p.mean)}`).join(" "), fill: "none",
                        stroke: c.style.colour, "stroke-width": 1.5, "stroke-dasharray": dashes(c.style)}, group);
      for (const p of c.points) marker(c.style, X(p.x), Y(p.mean), 2.5, group);
    }
    const y = legendTop + 16 * (index + 1);
    node("line", {x1: left, x2: left + 18, y1: y - 4, y2: y - 4, stroke: c.style.colour, "stroke-width": 2,
                  "stroke-dasharray": dashes(c.style)}, svg);
    marker(c.style, left + 9, y - 4, 2.5, svg);
    node("text", {x: left + 24, y}, svg, `${c.label} (${nText(own)})`);
  });
  return svg;
}
// Every plot again from the runs of the chosen Qs, noise models and pictures.
// The plots hold each picture's means: for each connexity apart (the region count), and with
// the connexities pooled, connexity "*" (the others).
function drawPlots(chosen) {
  if (!plotData) return;
  const chosenRuns = runs.filter(run => chosen.q.has(run.q) && chosen.picture.has(run.picture));
  const base = chosenRuns.filter(run => run.connexity === "*");
  const qText = new Map(runs.map(run => [run.qv, run.q]));
  document.querySelectorAll("figure.plot").forEach(figure => {
    const panels = figure.querySelector(".panels"), counts = [];
    panels.textContent = "";
    const row = () => node("div", {}, null);
    const name = figure.dataset.plot;
    if (name === "regions-vs-q") {
      const clean = chosen.noise.has("none") ? chosenRuns.filter(run => run.noise === "none" &&
                                                                  run.connexity !== "*") : [];
      const curves = plotData.connexities.filter(c => clean.some(run => run.connexity === c)).map(c => ({
        label: c, style: STYLES[c], points: curve(clean.filter(run => run.connexity === c), "qv", "regions")}));
      panels.appendChild(panel({title: "Region count against Q, without noise", xLog: true, yLog: true,
                                xTicks: distinct(clean.map(run => run.qv)), xText: v => qText.get(v) || number(v),
                                xLabel: "Q (log scale)", yLabel: "regions (log scale)", legend: "connexity",
                                curves, width: 480}, counts));
    } else if (name === "time-per-megapixel") {
      const timed = base.filter(run => chosen.noise.has(run.noise));
      const pictures = Array.from(new Set(timed.map(run => run.picture))).sort();
      const points = pictures.map(picture => {
        const own = timed.filter(run => run.picture === picture);
        return Object.assign({x: own[0].megapixels, name: picture}, band(own.map(run => run.per_megapixel)));
      });
      panels.appendChild(panel({title: "Segmentation time per megapixel, by picture", xLog: true, yFromZero: true,
                                xTicks: distinct(points.map(p => p.x)), xText: v => String(+v.toPrecision(3)),
                                xLabel: "picture size (megapixels, log scale)", yLabel: "seconds per megapixel",
                                legend: "", curves: points.length ? [{label: "pictures", style: STYLES.picture,
                                kind: "points", points}] : [], width: 480}, counts));
    } else {
      const measure = figure.dataset.measure, title = figure.dataset.title;
      const models = plotData.noises.filter(m => m !== "none" && chosen.noise.has(m) && base.some(r => r.noise === m));
      const units = Array.from(new Set(models.map(m => plotData.units[m])));
      const qs = distinct(base.filter(run => run.noise !== "none").map(run => run.qv));
      if (!units.length || !qs.length) {
        node("p", {}, panels, "no noise model chosen, or no noisy run at the chosen Qs and pictures").setAttribute(
          "class", "nothing");
      }
      const rows = units.map(unit => [unit, qs.map(q => {
        const atQ = base.filter(run => run.qv === q);
        const start = atQ.filter(run => run.noise === "none");
        const curves = models.filter(m => plotData.units[m] === unit && atQ.some(run => run.noise === m)).map(m => ({
          label: m, style: STYLES[m], points: curve(atQ.filter(run => run.noise === m).concat(start), "amount",
                                                          measure)}));
        return {title: `Q = ${qText.get(q)}`, xLabel: unit, yLabel: title, legend: "noise", curves,
                xTicks: distinct(curves.flatMap(c => c.points.map(p => p.x)))};
      })]);
      const ys = rows.flatMap(([, layouts]) => layouts.flatMap(layout => layout.curves.flatMap(
        c => c.points.flatMap(p => [p.low, p.high]))));
      for (const [unit, layouts] of rows) {
        const line = panels.appendChild(document.createElement("div"));
        line.className = "row";
        line.dataset.unit = unit;
        layouts.forEach((layout, index) => {
          const drawn = line.appendChild(panel(Object.assign(layout, {yRange: ys.length ? [least(ys), most(ys)] : null}),
                                               counts));
          drawn.dataset.panelQ = qText.get(qs[index]);
        });
      }
    }
    figure.querySelector(".n").textContent = `n pictures per point: ${nText(counts)}.`;
  });
}
