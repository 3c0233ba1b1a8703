"""The switch double's status page: plain HTML and a little script that
reads /__sim/status.json every two seconds. No framework, nothing fetched from
elsewhere: the double runs on loopback only. Laid out to fit a window of
800 px: ids stay on one line, texts and bodies wrap, bodies open on a
click. A summary per till first, then the orders whose money is wrong."""

PAGE = """<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Kestra switch double</title>
<!-- No /favicon.ico request: the double would record it, and it could take
     an exchange a test queued. -->
<link rel="icon" href="data:,">
<style>
body { font-family: sans-serif; margin: 0.8em; color: #222; }
h1 { font-size: 1.3em; margin-bottom: 0.2em; }
h2 { font-size: 1.05em; margin: 1.2em 0 0.4em; }
table { border-collapse: collapse; font-size: 0.82em; width: 100%; }
th, td { border: 1px solid #bbb; padding: 0.15em 0.35em; text-align: left;
         vertical-align: top; overflow-wrap: anywhere; }
th { background: #eee; }
td.APPROVED { background: #d9f2d9; }
td.DECLINED, td.FAULT, td.REFUSED, td.DROPPED, td.UNAVAILABLE,
td.flagged { background: #f8dcdc; }
td.REVERSED, td.PENDING { background: #fbefc9; }
/* Ids on one line, in a face narrow enough for 800 px. */
td.id, td.nw { white-space: nowrap; overflow-wrap: normal; }
td.id { font-family: "DejaVu Sans Mono", "Consolas", monospace;
        font-size: 0.92em; letter-spacing: -0.04em; }
td.word { overflow-wrap: normal; }
td.noted { color: #555; }
#filter { margin: 0.4em 0; font-size: 0.9em; }
.empty { color: #777; font-style: italic; }
details pre { white-space: pre-wrap; overflow-wrap: anywhere;
              font-size: 0.9em; margin: 0.2em 0; }
#refreshed { color: #555; font-size: 0.85em; }
</style>
</head>
<body>
<h1>Kestra switch double</h1>
<div id="refreshed">not loaded yet</div>
<div id="layout" hidden></div>
<noscript>This page needs script to show the double's state;
/__sim/status.json holds the same as JSON.</noscript>

<h2>Tills</h2>
<table id="tills"><thead><tr>
<th>till</th><th>transacts</th><th>enquiries</th><th>reversals</th>
<th>standing total</th><th>orders flagged</th></tr></thead><tbody></tbody>
</table>
<div id="filter"><label>Show till <select id="till">
<option value="">all tills</option></select></label></div>

<h2>Orders (money wrong first)</h2>
<table id="orders"><thead><tr>
<th>order</th><th>tills</th><th>calls</th><th>standing</th>
<th>total</th><th>flags (money wrong)</th><th>notes</th></tr>
</thead><tbody></tbody></table>

<h2>Journal (every transact, newest first)</h2>
<table id="journal"><thead><tr>
<th>time</th><th>till</th><th>transactionId</th><th>order</th>
<th>amount</th><th>status</th><th>STAN</th><th>reversed by</th>
<th>answered</th></tr></thead><tbody></tbody></table>

<h2>Status enquiries and reversals</h2>
<table id="events"><thead><tr>
<th>time</th><th>till</th><th>what</th><th>transactionId</th>
<th>original</th><th>answer</th></tr></thead><tbody></tbody></table>

<h2>PEDs</h2>
<table id="peds"><thead><tr>
<th>uniqueId</th><th>serialNumber</th><th>terminal</th><th>name</th>
<th>state</th><th>PED list shows</th><th>card read</th><th>card</th>
</tr></thead><tbody></tbody></table>

<h2>Last requests received</h2>
<table id="requests"><thead><tr>
<th>#</th><th>time</th><th>till</th><th>order</th><th>operation</th>
<th>answer</th><th>bodies</th></tr></thead><tbody></tbody></table>

<script>
"use strict";
function fill(id, rows, cells) {
  var body = document.querySelector("#" + id + " tbody");
  // A body a person opened stays open across refreshes.
  var open = {};
  body.querySelectorAll("details[open]").forEach(function (d) {
    open[d.dataset.key] = true;
  });
  body.textContent = "";
  if (rows.length === 0) {
    var tr = body.insertRow(), td = tr.insertCell();
    td.colSpan = document.querySelectorAll("#" + id + " th").length;
    td.className = "empty";
    td.textContent = "none yet";
    return;
  }
  rows.forEach(function (row) {
    var tr = body.insertRow();
    cells(row).forEach(function (cell) {
      var td = tr.insertCell();
      if (cell instanceof Node) {
        td.appendChild(cell);
        if (cell.dataset && open[cell.dataset.key]) cell.open = true;
        return;
      }
      if (Array.isArray(cell)) { td.className = cell[1]; cell = cell[0]; }
      td.textContent = cell === undefined || cell === null ? "" : cell;
    });
  });
}
function bodies(r) {
  var d = document.createElement("details");
  d.dataset.key = "request-" + r.index;
  var s = document.createElement("summary");
  s.textContent = r.bytes + " bytes sent";
  d.appendChild(s);
  [["request", r.requestBody], ["answer", r.answerBody]].forEach(function (b) {
    var h = document.createElement("div");
    h.textContent = b[0] + ":";
    var p = document.createElement("pre");
    p.textContent = b[1] || "(empty)";
    d.appendChild(h);
    d.appendChild(p);
  });
  return d;
}
function cents(text) {
  var n = parseInt(text, 10);
  return isNaN(n) ? text : (n / 100).toFixed(2);
}
var last = null;
// A till chosen in the address (?till=TILL-1) holds until changed.
var asked = new URLSearchParams(location.search).get("till");
function chosenTill() { return document.getElementById("till").value; }
function ofTill(till) {
  var chosen = chosenTill();
  return function (row) { return !chosen || till(row) === chosen; };
}
function showTills(tills) {
  var select = document.getElementById("till"), chosen = select.value;
  var known = Array.prototype.map.call(select.options,
                                       function (o) { return o.value; });
  tills.forEach(function (t) {
    if (known.indexOf(t.till) < 0) {
      var option = document.createElement("option");
      option.value = option.textContent = t.till;
      select.appendChild(option);
    }
  });
  if (asked !== null) {
    if (known.indexOf(asked) < 0 && !tills.some(function (t) {
      return t.till === asked;
    })) {
      var option = document.createElement("option");
      option.value = option.textContent = asked;
      select.appendChild(option);
    }
    chosen = asked;
    asked = null;
  }
  select.value = chosen;
  fill("tills", tills, function (t) {
    return [[t.till, "id"], t.transacts, t.enquiries, t.reversals,
            t.standingTotal, [t.flagged, t.flagged ? "flagged" : ""]];
  });
}
function show(s) {
  last = s;
  showTills(s.tills);
  var chosen = chosenTill();
  // The orders whose money is wrong first, each group as first seen.
  var orders = s.orders.filter(function (o) {
    return !chosen || o.tills.indexOf(chosen) >= 0;
  });
  orders = orders.filter(function (o) { return o.flags.length; }).concat(
    orders.filter(function (o) { return !o.flags.length; }));
  fill("orders", orders, function (o) {
    return [[o.order, "id"], [o.tills.join(", "), "word"], o.transactions,
            o.standing, [o.standingTotal, "nw"],
            [o.flags.join("; "), o.flags.length ? "flagged" : ""],
            [o.notes.join("; "), "noted"]];
  });
  fill("journal", s.journal.slice().reverse().filter(ofTill(function (j) {
    return j.till;
  })), function (j) {
    var amount = cents(j.amount);
    if (j.type === "Refund") amount = "-" + amount;
    return [[j.time, "nw"], [j.till, "id"], [j.transactionId, "id"],
            [j.order, "id"], [amount, "nw"],
            [j.status + (j.reversedBy ? " (reversed)" : ""),
             (j.reversedBy ? "REVERSED" : j.status) + " word"],
            [j.stan, "nw"], [j.reversedBy || "-", "id"],
            j.answer + (j.message ? ": " + j.message : "") +
            (j.card ? "; card " + j.card : "")];
  });
  fill("events", s.events.slice().reverse().filter(ofTill(function (e) {
    return e.till;
  })), function (e) {
    return [[e.time, "nw"], [e.till || "", "id"], e.kind,
            [e.transactionId, "id"],
            [e.original || "", "id"], e.answer];
  });
  fill("peds", s.peds, function (p) {
    var shows = [];
    if (p.terminalParameters) {
      shows.push(p.merchantId ? "terminal parameters" :
                 "terminal parameters without merchant");
    }
    if (p.deviceDetails) shows.push("device details");
    return [p.uniqueId, p.serialNumber, p.terminalId, p.deviceName,
            p.online ? "online" : "offline", shows.join(", ") || "ids only",
            p.cardRead === "timeout" ? "times out" :
              "tracks " + p.tracks.join(", "), p.card];
  });
  fill("requests", s.requests.filter(ofTill(function (r) {
    return r.till;
  })), function (r) {
    return [r.index, [r.time, "nw"], [r.till || "", "id"],
            [r.order || "", "id"],
            r.operation || r.method + " " + r.path, r.answerStatus,
            bodies(r)];
  });
  document.getElementById("refreshed").textContent =
    "merchant " + s.merchant + ", " + s.requestCount +
    " request(s) received; refreshed " + new Date().toLocaleTimeString();
  // How wide the page came out, and how many ids wrapped, for the layout
  // test.
  var wrapped = 0;
  document.querySelectorAll("td.id").forEach(function (td) {
    var range = document.createRange();
    range.selectNodeContents(td);
    var tops = {};
    Array.prototype.forEach.call(range.getClientRects(), function (r) {
      tops[Math.round(r.top)] = true;
    });
    if (Object.keys(tops).length > 1) wrapped += 1;
  });
  document.getElementById("layout").textContent =
    document.documentElement.scrollWidth + " " + window.innerWidth + " " +
    wrapped;
}
document.getElementById("till").addEventListener("change", function () {
  if (last) show(last);
});
function refresh() {
  fetch("status.json", {cache: "no-store"})
    .then(function (r) { return r.json(); })
    .then(show)
    .catch(function (e) {
      document.getElementById("refreshed").textContent =
        "the double does not answer: " + e;
    })
    .finally(function () { setTimeout(refresh, 2000); });
}
refresh();
</script>
</body>
</html>
"""
