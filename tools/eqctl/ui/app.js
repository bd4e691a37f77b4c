// The settings page: sliders for the preamp and the ten bands, the on/off
// switch, presets, save and load, the response curve, and under it the live
// levels of what a player outputs. Every change is sent to eqctl, which
// writes the record and then raises the change signal; the page polls the
// stored value, so changes made elsewhere show up too.
'use strict';

const token = new URLSearchParams(location.search).get('token') || '';
const levelRange = { min: -16, max: 16 };
const pollMilliseconds = 1000;
// The live levels, only while the page is visible: ten times a second while
// a player publishes them, once a second while none does.
const levelsMilliseconds = { shown: 100, none: 1000 };

const controls = { preamp: null, bands: [] };
let lastRevision = null;
let dragging = 0;       // sliders held down by the pointer
let inFlight = false;   // a change is on its way
const pending = new Map();  // control -> latest change not yet sent
// An error of the person's own action stays until their next action; one
// of the poll's goes with the next poll that succeeds.
let statusFromPoll = false;

function formatLevel(level) {
  return level > 0 ? '+' + level : String(level);
}

function formatHz(hz) {
  return hz >= 1000 ? hz / 1000 + 'k' : String(hz);
}

function setStatus(text, isError, fromPoll) {
  const status = document.getElementById('status');
  status.textContent = text;
  status.classList.toggle('error', Boolean(isError));
  statusFromPoll = Boolean(fromPoll);
}

// The person does something new: what was said about their last action
// has had its time.
function startAction() {
  if (!statusFromPoll) setStatus('');
}

async function api(method, path, body) {
  const options = { method, headers: { 'X-EQ-Token': token }, cache: 'no-store' };
  if (typeof body === 'string') {
    options.headers['Content-Type'] = 'text/plain; charset=utf-8';
    options.body = body;
  } else if (body !== undefined) {
    options.headers['Content-Type'] = 'application/json';
    options.body = JSON.stringify(body);
  }
  const response = await fetch(path, options);
  const type = response.headers.get('Content-Type') || '';
  const data = type.startsWith('application/json') ? await response.json() : await response.text();
  if (!response.ok) {
    throw new Error((data && data.error) || String(data).trim() || response.statusText);
  }
  return data;
}

// Changes go one at a time; while one is on its way, further moves of the
// same control replace each other, so a fast drag sends its latest level.
function queueChange(key, change) {
  startAction();
  pending.set(key, change);
  pump();
}

async function pump() {
  if (inFlight || pending.size === 0) return;
  const [key, change] = pending.entries().next().value;
  pending.delete(key);
  inFlight = true;
  let state = null;
  try {
    state = await api('POST', '/api/settings', change);
    setStatus('stored, change signal raised');
  } catch (error) {
    setStatus(error.message, true);
  }
  inFlight = false;
  if (state !== null) applyState(state);
  pump();
}

function busy() {
  return inFlight || pending.size > 0 || dragging > 0;
}

function makeColumn(id, name, caption, onLevel, extraClass) {
  const column = document.createElement('div');
  column.className = 'column' + (extraClass ? ' ' + extraClass : '');
  const output = document.createElement('output');
  output.htmlFor = id;
  output.textContent = '0';
  const slider = document.createElement('input');
  slider.type = 'range';
  slider.className = 'vertical';
  slider.id = id;
  slider.min = levelRange.min;
  slider.max = levelRange.max;
  slider.step = 1;
  slider.value = 0;
  slider.setAttribute('aria-label', name);
  const label = document.createElement('label');
  label.htmlFor = id;
  label.innerHTML = caption;
  slider.addEventListener('input', () => {
    output.textContent = formatLevel(Number(slider.value));
    onLevel(Number(slider.value));
  });
  slider.addEventListener('pointerdown', () => { dragging += 1; });
  const release = () => { dragging = Math.max(0, dragging - 1); };
  slider.addEventListener('pointerup', release);
  slider.addEventListener('pointercancel', release);
  column.append(output, slider, label);
  return { slider, output, label };
}

function buildSliders(state) {
  const area = document.getElementById('sliders');
  controls.preamp = makeColumn('preamp', 'preamp', 'preamp<br>dB',
                               (level) => queueChange('preamp', { preamp: level }), 'preamp');
  area.append(controls.preamp.slider.parentNode);
  state.centres.forEach((hz, band) => {
    const column = makeColumn('band-' + band, 'band ' + band + ', ' + hz + ' Hz',
                              formatHz(hz) + '<br>Hz',
                              (level) => queueChange('band-' + band, { band, level }));
    controls.bands.push(column);
    area.append(column.slider.parentNode);
  });
}

function setLevel(control, level) {
  control.slider.value = level;
  control.output.textContent = formatLevel(level);
}

function applyState(state) {
  if (controls.preamp === null) buildSliders(state);
  // While a person moves a control, the stored value lags behind it; the
  // next poll brings the controls up to date.
  if (!busy()) {
    setLevel(controls.preamp, state.preamp);
    state.bands.forEach((level, band) => setLevel(controls.bands[band], level));
    document.getElementById('enabled').checked = state.enabled;
    lastRevision = state.revision;
  }
  document.getElementById('enabled-text').textContent = state.enabled ? 'on' : 'off';
  document.body.classList.toggle('off', !state.enabled);
  const notes = {
    missing: 'No settings are stored yet: the first change stores them (the equalizer is off until switched on).',
    short: state.note,
    long: state.note,
    unreadable: state.note,
  };
  document.getElementById('note').textContent =
    (notes[state.stored] || '') + ' Band centres of the ' + state.rateHz +
    ' Hz set (rate index ' + state.rateIndex + ').';
  drawCurve(state);
  showHeadroom(state);
  document.body.dataset.revision = state.revision;
  document.body.dataset.ready = 'true';
}

const svgNamespace = 'http://www.w3.org/2000/svg';

function svgElement(name, attributes, text) {
  const element = document.createElementNS(svgNamespace, name);
  for (const [key, value] of Object.entries(attributes)) element.setAttribute(key, value);
  if (text !== undefined) element.textContent = text;
  return element;
}

function drawCurve(state) {
  const svg = document.getElementById('curve');
  const box = { left: 52, right: 885, top: 14, bottom: 296 };
  const hz = state.curve.hz;
  const db = state.curve.db;
  const lowHz = hz[0];
  const highHz = hz[hz.length - 1];
  const lowest = Math.min(...db);
  const highest = Math.max(...db);
  const lowDb = Math.min(-18, 6 * Math.floor((lowest - 2) / 6));
  const highDb = Math.max(6, 6 * Math.ceil((highest + 2) / 6));
  const x = (f) => box.left + (box.right - box.left) * Math.log(f / lowHz) / Math.log(highHz / lowHz);
  const y = (d) => box.top + (box.bottom - box.top) * (highDb - d) / (highDb - lowDb);

  const parts = [];
  const dbStep = highDb - lowDb > 48 ? 12 : 6;
  for (let d = lowDb; d <= highDb + 0.01; d += dbStep) {
    parts.push(svgElement('line', { class: 'grid', x1: box.left, x2: box.right, y1: y(d), y2: y(d) }));
    parts.push(svgElement('text', { x: box.left - 8, y: y(d) + 4, 'text-anchor': 'end' },
                          d === 0 ? '0' : formatLevel(d)));
  }
  for (let decade = 10; decade < highHz; decade *= 10) {
    for (const step of [1, 2, 5]) {
      const f = decade * step;
      if (f < lowHz || f > highHz) continue;
      parts.push(svgElement('line', { class: 'grid', x1: x(f), x2: x(f), y1: box.top, y2: box.bottom }));
      parts.push(svgElement('text', { x: x(f), y: box.bottom + 18, 'text-anchor': 'middle' }, formatHz(f)));
    }
  }
  parts.push(svgElement('rect', { class: 'frame', x: box.left, y: box.top,
                                  width: box.right - box.left, height: box.bottom - box.top }));
  parts.push(svgElement('line', { class: 'reference', x1: box.left, x2: box.right, y1: y(0), y2: y(0) }));
  parts.push(svgElement('text', { x: box.left + 6, y: y(0) - 5 }, 'input level'));
  const flatDb = 20 * Math.log10(0.5);
  parts.push(svgElement('line', { class: 'reference', x1: box.left, x2: box.right,
                                  y1: y(flatDb), y2: y(flatDb) }));
  parts.push(svgElement('text', { x: box.left + 6, y: y(flatDb) + 14 }, 'all levels 0 dB'));
  for (const centre of new Set(state.centres)) {
    parts.push(svgElement('line', { class: 'centre', x1: x(centre), x2: x(centre), y1: box.top, y2: box.bottom }));
  }
  let path = '';
  hz.forEach((f, i) => { path += (i ? ' L' : 'M') + x(f).toFixed(1) + ' ' + y(db[i]).toFixed(1); });
  parts.push(svgElement('path', { class: 'response' + (state.enabled ? '' : ' off'), d: path }));
  // A dot where each band's centre meets the curve.
  for (const centre of new Set(state.centres)) {
    let nearest = 0;
    hz.forEach((f, i) => { if (Math.abs(Math.log(f / centre)) < Math.abs(Math.log(hz[nearest] / centre))) nearest = i; });
    parts.push(svgElement('circle', { class: 'dot', cx: x(centre), cy: y(db[nearest]), r: 4 }));
  }
  parts.push(svgElement('text', { x: (box.left + box.right) / 2, y: box.bottom + 34, 'text-anchor': 'middle' },
                        'frequency (Hz); gain (dB) with the output stage\u2019s halving' +
                        (state.enabled ? '' : '; switched off, hosts play the input unchanged')));
  svg.replaceChildren(...parts);
}

function formatMeterHz(hz) {
  if (hz < 1000) return String(Math.round(hz));
  return (hz / 1000).toFixed(2).replace(/\.?0+$/, '') + 'k';
}

// Ten bars, band 0 first, 0 to 100, labelled with what each band reads; or
// the empty frame and a note when no player publishes.
function drawLevels(shown) {
  const svg = document.getElementById('meter');
  const section = document.getElementById('levels');
  const box = { left: 52, right: 885, top: 10, bottom: 118 };
  const parts = [];
  for (const level of [0, 50, 100]) {
    const y = box.bottom - (box.bottom - box.top) * level / 100;
    parts.push(svgElement('line', { class: 'grid', x1: box.left, x2: box.right, y1: y, y2: y }));
    parts.push(svgElement('text', { x: box.left - 8, y: y + 4, 'text-anchor': 'end' }, String(level)));
  }
  parts.push(svgElement('rect', { class: 'frame', x: box.left, y: box.top,
                                  width: box.right - box.left, height: box.bottom - box.top }));
  const width = (box.right - box.left) / 10;
  const levels = shown ? shown.levels : new Array(10).fill(0);
  const highest = Math.max(...levels);
  levels.forEach((level, band) => {
    const height = (box.bottom - box.top) * level / 100;
    const x = box.left + band * width;
    const bar = svgElement('rect', { class: 'level' + (shown && level === highest && level > 0 ? ' highest' : ''),
                                     x: x + width * 0.15, y: box.bottom - height,
                                     width: width * 0.7, height });
    bar.dataset.band = band;
    bar.dataset.level = level;
    parts.push(bar);
    if (shown) {
      parts.push(svgElement('text', { x: x + width / 2, y: box.bottom + 16, 'text-anchor': 'middle' },
                            formatMeterHz(shown.band_hz[band]) + ' Hz'));
    }
  });
  svg.replaceChildren(...parts);
  section.classList.toggle('idle', !shown);
  document.getElementById('levels-note').textContent = shown
    ? 'Live levels of ' + shown.source + ': the meter\u2019s ten bands of its output\u2019s first channel at ' +
      shown.rate_hz + ' Hz, 0 to 100 (linear).'
    : 'No live levels: no player publishes them now (eqhost while it runs, or a plugin that follows the store).';
  document.body.dataset.levelsSource = shown ? shown.source : '';
}

let levelsTimer = null;
let levelsAsked = false;  // a request for them is on its way

function scheduleLevels(milliseconds) {
  if (document.hidden || levelsTimer !== null || levelsAsked) return;
  levelsTimer = setTimeout(pollLevels, milliseconds);
}

async function pollLevels() {
  levelsTimer = null;
  levelsAsked = true;
  let shown = null;
  try {
    shown = await api('GET', '/api/levels');
  } catch (error) {
    shown = null;  // 404: none renewed in the last second
  }
  levelsAsked = false;
  drawLevels(shown);
  scheduleLevels(shown ? levelsMilliseconds.shown : levelsMilliseconds.none);
}

// A hidden page asks for nothing; shown again, it asks at once.
document.addEventListener('visibilitychange', () => {
  if (document.hidden) {
    clearTimeout(levelsTimer);
    levelsTimer = null;
  } else {
    scheduleLevels(0);
  }
});

function formatDb(db) {
  return (db > 0 ? '+' : '') + db.toFixed(2) + ' dB';
}

// Whether the loudest input can clip: the response's peak over the input's
// level, on the grid that Auto preamp keeps at or below it.
function showHeadroom(state) {
  const headroom = document.getElementById('headroom');
  const peak = formatDb(state.peak.db) + ' at ' + state.peak.hz + ' Hz';
  headroom.textContent = state.peak.clips
    ? 'can clip: the response peaks at ' + peak + ' over the input\u2019s level'
    : 'peak ' + peak + ', at or below the input\u2019s level';
  headroom.classList.toggle('clips', state.peak.clips);
}

// The built-in presets, then the user's own; one that cannot be applied is
// shown, greyed, with what is wrong with it.
function fillPresets(list) {
  const menu = document.getElementById('preset');
  menu.replaceChildren(menu.options[0]);
  for (const [kind, label] of [['built-in', 'built-in'], ['user', 'your own']]) {
    const group = document.createElement('optgroup');
    group.label = label;
    for (const item of list.presets.filter((preset) => preset.kind === kind)) {
      const option = document.createElement('option');
      option.value = item.name;
      option.dataset.kind = kind;
      option.textContent = item.problem ? item.name + ' (cannot be applied)' : item.name;
      option.title = item.problem || item.description;
      option.disabled = Boolean(item.problem);
      group.append(option);
    }
    if (group.children.length > 0) menu.append(group);
  }
  menu.title = list.problem ? 'your own presets cannot be read: ' + list.problem
                            : 'your own presets are kept in ' + list.folder;
}

async function savePreset() {
  startAction();
  const name = document.getElementById('preset-name').value;
  try {
    fillPresets(await api('POST', '/api/presets', { name }));
    setStatus('saved as the preset ' + name);
  } catch (error) {
    setStatus('preset ' + name + ': ' + error.message, true);
  }
}

async function autoPreamp() {
  startAction();
  try {
    const state = await api('POST', '/api/settings', { autoPreamp: true });
    const chosen = state.autoPreamp;
    const peak = formatDb(chosen.peakDb) + ' at ' + chosen.peakHz + ' Hz';
    if (chosen.fits) {
      setStatus('preamp ' + formatLevel(chosen.preamp) + ' dB, the largest that keeps the ' +
                'response at or below the input\u2019s level (peak ' + peak + ')');
    } else {
      setStatus('preamp -16 dB, the lowest, and still the response peaks at ' + peak +
                ': lower the bands there', true);
    }
    applyState(state);
  } catch (error) {
    setStatus(error.message, true);
  }
}

async function poll() {
  if (busy()) return;
  try {
    const state = await api('GET', '/api/state');
    if (state.revision !== lastRevision && !busy()) applyState(state);
    if (statusFromPoll) setStatus('');
  } catch (error) {
    setStatus('cannot reach eqctl: ' + error.message, true, true);
  }
}

async function saveFile() {
  startAction();
  try {
    const text = await api('GET', '/api/settings-file');
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob([text], { type: 'text/plain' }));
    link.download = 'equalizer.eq';
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 10000);
    setStatus('settings file saved');
  } catch (error) {
    setStatus(error.message, true);
  }
}

async function loadFile(file) {
  startAction();
  try {
    const state = await api('POST', '/api/settings-file', await file.text());
    setStatus(file.name + ' applied, change signal raised');
    applyState(state);
  } catch (error) {
    setStatus(file.name + ': ' + error.message, true);
  }
}

async function start() {
  const enabled = document.getElementById('enabled');
  enabled.addEventListener('change', () => queueChange('enabled', { enabled: enabled.checked }));
  const preset = document.getElementById('preset');
  preset.addEventListener('change', () => {
    if (preset.value !== '') queueChange('preset', { preset: preset.value });
    preset.value = '';
  });
  document.getElementById('save').addEventListener('click', saveFile);
  document.getElementById('save-preset').addEventListener('click', savePreset);
  document.getElementById('auto-preamp').addEventListener('click', autoPreamp);
  const load = document.getElementById('load');
  load.addEventListener('change', () => {
    if (load.files.length > 0) loadFile(load.files[0]);
    load.value = '';
  });
  try {
    const [presets, state] = await Promise.all([api('GET', '/api/presets'), api('GET', '/api/state')]);
    fillPresets(presets);
    applyState(state);
  } catch (error) {
    setStatus('cannot reach eqctl: ' + error.message, true, true);
  }
  setInterval(poll, pollMilliseconds);
  drawLevels(null);
  scheduleLevels(0);
}

start();
