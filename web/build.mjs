// Builds the client into dist/: the message classes generated from the
// server's .proto files, the TypeScript bundled by esbuild, and the static
// page. Usage: node build.mjs
import { execFileSync } from "node:child_process";
import { cpSync, mkdirSync, rmSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import * as esbuild from "esbuild";

const here = dirname(fileURLToPath(import.meta.url));
const bin = (name) => join(here, "node_modules", ".bin", name);
const run = (name, args) => execFileSync(bin(name), args, { cwd: here, stdio: "inherit" });

mkdirSync(join(here, "src/gen"), { recursive: true });
run("pbjs", ["-t", "static-module", "-w", "es6", "--force-number", "--alt-comment",
  "-o", "src/gen/proto.js", "../pb/slot/slot.proto", "../pb/auth2/auth2.proto"]);
run("pbts", ["-o", "src/gen/proto.d.ts", "src/gen/proto.js"]);
run("tsc", ["--noEmit", "-p", "."]);

rmSync(join(here, "dist"), { recursive: true, force: true });
cpSync(join(here, "public"), join(here, "dist"), { recursive: true });
await esbuild.build({
  entryPoints: [join(here, "src/main.ts")],
  bundle: true,
  minify: true,
  sourcemap: true,
  format: "iife",
  target: "es2020",
  outfile: join(here, "dist/app.js"),
  logLevel: "warning",
});
console.log("built", join(here, "dist"));
