// The web engine's reading of web addresses, for the native reader's
// differential test: prints a JSON array with one entry per input address,
// each {input, web}, where `web` is null when the URL Standard refuses the
// address and otherwise what it reads. The inputs are built from pieces
// that stress the rules (schemes, slashes, credentials, IPv4 in every
// notation, IPv6, international and percent-encoded names, ports, dot
// segments, queries and fragments) with a fixed seed, so every run reads
// the same addresses; the addresses given as arguments are added.

const count = Number(process.env.URL_CASES ?? 6000);

const pieces = {
  lead: ["", "", "", " ", "\t", "\u0001 "],
  scheme: ["http", "https", "ws", "wss", "ftp", "HTTP", "HtTpS", "Ws", "file", "FILE"],
  slashes: ["//", "//", "//", "/", "\\\\", "///", "/\\", ""],
  userinfo: ["", "", "", "user@", "user:pass@", ":@", "a:b:c@", "@", "us%40er@", "u@x@", ":pw@"],
  host: [
    "example.com",
    "EXAMPLE.com.",
    "localhost",
    "127.0.0.1",
    "0x7f.1",
    "0177.0.0.1",
    "2130706433",
    "127.1",
    "1.2.3.4.5",
    "256.0.0.1",
    "0x100000000",
    "4294967295",
    "1.2.3.0x",
    "09.1.1.1",
    "[::1]",
    "[0:0:0:0:0:0:0:1]",
    "[::ffff:127.0.0.1]",
    "[1:0:0:2:0:0:0:3]",
    "[::1%25eth0]",
    "[FEDC::1]",
    "bücher.de",
    "xn--bcher-kva.de",
    "ex%41mple.com",
    "exa mple.com",
    "a..b",
    "",
    "%2e",
    "ＥＸＡＭＰＬＥ.com",
    "１２７.０.０.１",
    "a_b.com",
    "foo.0x",
    "foo.09",
    "foo.1.",
    "team.example.com",
    "Team.Example.COM",
    "ex%2Fample.com",
    "[::1]x",
    "münchen.example",
    "xn--mnchen-3ya.example",
    "xn--a.example",
    "a\u00ADb.com",
    "[::1.2.3.4]",
    "0x",
    "%zz.com",
    "ex%00ample.com",
    "b%C3%BCcher.de",
    "ab\u0000c",
    "\u0130.example",
    "faß.de",
    "[::]",
    "[1::]",
    "[1:2:3:4:5:6:7:8:9]",
    "0.0.0.0",
    "0",
    "999999999999",
    "1.2.3.09",
  ],
  port: ["", "", "", ":", ":80", ":443", ":21", ":8765", ":65535", ":65536", ":0", ":00080", ":8a", ": 80"],
  path: ["", "", "/", "/a/./b/../c", "/%2e%2E/x", "/a b", "\\x\\y", "/..", "/a/..%2f", "/api/v1/", "/./"],
  query: ["", "", "?", "?q=1", "??", "?a#"],
  fragment: ["", "", "#", "#f", "#a#b"],
  trail: ["", "", "", " ", "\n"],
};

let state = 20260101;
function next() {
  // xorshift32: the same sequence on every machine.
  state ^= state << 13;
  state >>>= 0;
  state ^= state >>> 17;
  state ^= state << 5;
  state >>>= 0;
  return state;
}
const pick = (list) => list[next() % list.length];

const inputs = [...process.argv.slice(2)];
for (let i = 0; i < count; i++) {
  const p = pieces;
  inputs.push(
    pick(p.lead) +
      pick(p.scheme) +
      ":" +
      pick(p.slashes) +
      pick(p.userinfo) +
      pick(p.host) +
      pick(p.port) +
      pick(p.path) +
      pick(p.query) +
      pick(p.fragment) +
      pick(p.trail),
  );
}

function read(input) {
  let url;
  try {
    url = new URL(input);
  } catch {
    return null;
  }
  return {
    protocol: url.protocol,
    origin: url.origin,
    hostname: url.hostname,
    pathname: url.pathname,
    port: url.port,
    credentials: url.username !== "" || url.password !== "",
    hasQuery: url.search !== "" || url.href.replace(/#.*$/s, "").endsWith("?"),
    hasFragment: url.hash !== "" || url.href.endsWith("#"),
  };
}

process.stdout.write(JSON.stringify([...new Set(inputs)].map((input) => ({ input, web: read(input) }))));
