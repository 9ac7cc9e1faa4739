// Fills in the block page from its query: url=<blocked URL>&reason=<rule name>.
// The query comes from whoever made the link, so its text is only ever set as textContent.
"use strict";

// What each rule of the filter means, in a line a user can follow.
const RULES = new Map([
  ["restricted-list", "The site is in a category of the restricted list that is blocked at this time."],
  ["not-approved", "At this time only sites on the approved list are allowed, and this one is not on it."],
  ["approvals-only", "At this time only the sites the administrator approved are allowed."],
  ["restricted-site", "The administrator restricted this site."],
  ["restricted-domain", "The administrator restricted this domain and every name under it."],
  ["no-access", "All web access is blocked at this time."],
  ["fail-closed", "The filter has no complete lists to decide with just now, so it blocks every request until they are back."],
  ["bad-request", "The filter could not read the address as a URL."],
]);

// The query's parameters, each decoded once; a malformed encoding is shown as it came.
function queryParams(search) {
  const params = new Map();
  for (const part of search.replace(/^\?/, "").split("&")) {
    if (part === "") continue;
    const eq = part.indexOf("=");
    const name = eq < 0 ? part : part.slice(0, eq);
    const value = eq < 0 ? "" : part.slice(eq + 1);
    if (!params.has(name)) params.set(name, decode(value));
  }
  return params;
}

function decode(text) {
  try {
    return decodeURIComponent(text);
  } catch (e) {
    return text;
  }
}

function show(ids) {
  for (const id of ids) document.getElementById(id).hidden = false;
}

function fill() {
  const params = queryParams(window.location.search);
  const url = params.get("url") || "";
  const reason = params.get("reason") || "";
  if (url !== "") {
    document.getElementById("url").textContent = url;
    show(["details", "url-label", "url"]);
  }
  if (reason !== "") {
    document.getElementById("rule").textContent = reason;
    show(["details", "rule-label", "rule-row"]);
    const why = document.getElementById("why");
    why.textContent = RULES.get(reason) || "The filter gave this rule as its reason.";
    why.hidden = false;
  }
}

document.addEventListener("DOMContentLoaded", fill);
