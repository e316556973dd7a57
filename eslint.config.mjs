// ESLint for the launcher's page (ui/) and the node scripts that drive it in Chromium
// (tests/ui/, tools/). Only rules that find faults: unknown and unused names and the like;
// the layout is Prettier's business (.prettierrc).
import fs from "node:fs";
import js from "@eslint/js";
import globals from "globals";

// The page's two files are classic scripts sharing one global scope: dil.js, loaded first,
// declares the names app.js uses, and the tests call app.js's functions inside the page
// (page.evaluate). Their top-level declarations (written from the first column) are read here
// so that the lists follow the files.
function topLevelNames(file, access) {
  const text = fs.readFileSync(new URL(file, import.meta.url), "utf8");
  const declaration = /^(?:var|let|const|function\*?|async function|class)\s+([A-Za-z_$][\w$]*)/gm;
  return Object.fromEntries([...text.matchAll(declaration)].map((m) => [m[1], access]));
}
const dil = topLevelNames("./ui/dil.js", "readonly");
// The tests also set app.js's state variables to draw a given case.
const page = {
  ...topLevelNames("./ui/dil.js", "writable"),
  ...topLevelNames("./ui/app.js", "writable"),
};

const unused = { args: "after-used", caughtErrors: "none", ignoreRestSiblings: true };

export default [
  { ignores: ["node_modules/", "build*/", ".cache/"] },
  js.configs.recommended,
  {
    rules: {
      // Style rather than faults: `let r = null` before a try that sets it, and a thrown
      // error that carries the caught one's message in its own text.
      "no-useless-assignment": "off",
      "preserve-caught-error": "off",
    },
  },
  {
    files: ["ui/**/*.js"],
    languageOptions: {
      sourceType: "script",
      ecmaVersion: "latest",
      globals: { ...globals.browser },
    },
    rules: { "no-unused-vars": ["error", unused] },
  },
  {
    // What dil.js declares at the top is used by app.js and the tests, not in dil.js itself.
    files: ["ui/dil.js"],
    rules: { "no-unused-vars": ["error", { ...unused, vars: "local" }] },
  },
  {
    files: ["ui/app.js"],
    languageOptions: { globals: { ...dil } },
  },
  {
    files: ["**/*.mjs"],
    languageOptions: {
      sourceType: "module",
      ecmaVersion: "latest",
      globals: { ...globals.node },
    },
    rules: { "no-unused-vars": ["error", unused] },
  },
  {
    // Functions passed to page.evaluate run in the page: its globals and the browser's.
    files: ["tests/ui/**/*.mjs", "tools/page-shots.mjs"],
    languageOptions: { globals: { ...globals.browser, ...page } },
  },
];
