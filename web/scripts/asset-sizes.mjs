// Sizes of the built web assets (web/dist) against the reference build, file
// by file: plain bytes and brotli-compressed bytes (as the executable embeds
// them), each with its ratio to the reference. Files are matched by their
// name without the content hash. Reports only; it sets no limit.
import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { brotliCompressSync, constants } from "node:zlib";

const dist = path.resolve(import.meta.dirname, "..", "dist");
const reference = {
  "index.html": [529, 221],
  "overlay.html": [761, 325],
  "meeting.html": [459, 222],
  "assets/index.js": [179_571, 53_370],
  "assets/main.js": [255_825, 63_017],
  "assets/recorder.js": [163_607, 41_364],
  "assets/overlay.js": [15_647, 4_298],
  "assets/meeting.js": [216, 155],
  "assets/index.css": [60_837, 10_645],
  "assets/icon-128.png": [20_566, 20_346],
};

function files(folder, prefix = "") {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) =>
    entry.name.startsWith(".")
      ? []
      : entry.isDirectory()
        ? files(path.join(folder, entry.name), `${prefix}${entry.name}/`)
        : [`${prefix}${entry.name}`],
  );
}

const ratio = (a, b) => (b > 0 ? (a / b).toFixed(3) : "-");
let plainTotal = 0;
let compressedTotal = 0;
console.log(
  "file".padEnd(24),
  "plain".padStart(9),
  "ref".padStart(9),
  "ratio".padStart(7),
  "brotli".padStart(9),
  "ref".padStart(9),
  "ratio".padStart(7),
);
for (const file of files(dist).sort()) {
  const key = file.replace(/-[A-Za-z0-9_-]{8}(\.[a-z0-9]+)$/, "$1");
  const bytes = readFileSync(path.join(dist, file));
  const compressed = brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
  plainTotal += bytes.length;
  compressedTotal += compressed;
  const [refPlain, refCompressed] = reference[key] ?? [0, 0];
  console.log(
    key.padEnd(24),
    String(bytes.length).padStart(9),
    String(refPlain).padStart(9),
    ratio(bytes.length, refPlain).padStart(7),
    String(compressed).padStart(9),
    String(refCompressed).padStart(9),
    ratio(compressed, refCompressed).padStart(7),
  );
}
console.log(
  "total".padEnd(24),
  String(plainTotal).padStart(9),
  "698018".padStart(9),
  ratio(plainTotal, 698_018).padStart(7),
  String(compressedTotal).padStart(9),
  "193963".padStart(9),
  ratio(compressedTotal, 193_963).padStart(7),
);

// The script each window loads: its page's module and the modules it
// preloads (what the page fetches before it runs), against the same sum of
// the reference build: "index.html" main + shared + runtime, "overlay.html"
// overlay + shared + runtime, "meeting.html" meeting entry + shared. The
// audio worklet is fetched only when a capture starts and is listed apart.
const referenceScripts = {
  "index.html": ["assets/main.js", "assets/index.js", "assets/recorder.js"],
  "overlay.html": ["assets/overlay.js", "assets/index.js", "assets/recorder.js"],
  "meeting.html": ["assets/meeting.js", "assets/index.js"],
};
console.log();
console.log("script per window (floor: the reference build's modules of that page)");
console.log(
  "window".padEnd(14),
  "plain".padStart(9),
  "ref".padStart(9),
  "ratio".padStart(7),
  "brotli".padStart(9),
  "ref".padStart(9),
  "ratio".padStart(7),
  " modules",
);
for (const [page, refFiles] of Object.entries(referenceScripts)) {
  const html = readFileSync(path.join(dist, page), "utf8");
  const scripts = [
    ...html.matchAll(/<(?:script[^>]*\ssrc|link[^>]*rel="modulepreload"[^>]*\shref)="\/([^"]+\.js)"/g),
  ].map((m) => m[1]);
  let plain = 0;
  let brotli = 0;
  for (const file of scripts) {
    const bytes = readFileSync(path.join(dist, file));
    plain += bytes.length;
    brotli += brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
  }
  const refPlain = refFiles.reduce((sum, key) => sum + reference[key][0], 0);
  const refBrotli = refFiles.reduce((sum, key) => sum + reference[key][1], 0);
  const names = scripts.map((file) => file.replace(/^assets\//, "").replace(/-[A-Za-z0-9_-]{8}\.js$/, ""));
  console.log(
    page.padEnd(14),
    String(plain).padStart(9),
    String(refPlain).padStart(9),
    ratio(plain, refPlain).padStart(7),
    String(brotli).padStart(9),
    String(refBrotli).padStart(9),
    ratio(brotli, refBrotli).padStart(7),
    " " + names.join(" + "),
  );
}
