// The tuning page in a real browser: quor serve on the bundled sample, the
// system's Chromium driven headless. Every registered parameter must have a
// control; moving a slider, switching the view, picking the chroma colour on
// the image and changing the frame must re-render; the exported preset must
// give, through quor render over the whole shot, the very bytes the page shows.
//   node page_test.mjs QUOR SAMPLE_DIR SAMPLE_PARAMS ARTEFACT_DIR
import { spawn, spawnSync, execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, writeFileSync, rmSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

const [quor, sample, sampleParams, artefacts] = process.argv.slice(2);
mkdirSync(artefacts, { recursive: true });
const started = Date.now();

function fail(message) {
  console.error("page test: FAILED: " + message);
  process.exitCode = 1;
  throw new Error(message);
}
function check(condition, message) { if (!condition) fail(message); }

const inputs = ["--fg", join(sample, "fg.#.png"), "--bg", join(sample, "bg.png"),
                "--key-in", join(sample, "holdout.png")];
const server = spawn(quor, ["serve", ...inputs, "--params", sampleParams, "--port", "0"],
                     { stdio: ["ignore", "pipe", "inherit"] });
const address = await new Promise((resolve, reject) => {
  let text = "";
  server.stdout.on("data", chunk => {
    text += chunk;
    const found = text.match(/http:\/\/\S+/);
    if (found) resolve(found[0]);
  });
  server.on("exit", code => reject(new Error("quor serve ended with " + code)));
  setTimeout(() => reject(new Error("quor serve printed no address")), 20000);
});

const profile = mkdtempSync(join(tmpdir(), "quor-page-profile-"));
const work = mkdtempSync(join(tmpdir(), "quor-page-test-"));
const chromiumPath = execFileSync("sh", ["-c", "command -v chromium"]).toString().trim();
const root = process.getuid && process.getuid() === 0;
const context = await chromium.launchPersistentContext(profile, {
  executablePath: chromiumPath,
  headless: true,
  chromiumSandbox: !root,   // --no-sandbox only as root
  acceptDownloads: true,
  viewport: { width: 1280, height: 760 },
  args: ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync"],
});

try {
  const page = context.pages()[0] || await context.newPage();
  page.on("pageerror", e => fail("the page threw: " + e.message));
  await page.goto(address);
  await page.waitForSelector("body[data-ready=true]", { timeout: 20000 });

  // Settled: the newest settings are on screen and nothing waits.
  const settled = (on = page) => on.waitForFunction(() => {
    const s = window.quorState;
    const key = JSON.stringify([s.frame, s.values]);
    return !s.busy.view && !s.dirty.view && !s.busy.aux && !s.dirty.aux &&
           s.images.view && s.images.view.key === key && s.images.fg;
  }, null, { timeout: 30000 });
  await settled();

  // Every registered parameter has a control, named as registered.
  const registered = JSON.parse(execFileSync(quor, ["params", "--json"]).toString());
  const shown = await page.$$eval(".param", rows => rows.map(r => r.dataset.param));
  check(registered.length === 40, "quor params --json lists " + registered.length + " parameters");
  check(JSON.stringify(shown.slice().sort()) === JSON.stringify(registered.map(p => p.name).sort()),
        "the controls are not the registered parameters: " + shown.join(", "));

  const row = name => page.locator(`.param[data-param="${name}"]`);
  await row("Transparency Threshold").locator("input[type=range]").fill("55");
  await settled();
  check(await page.evaluate(() => window.quorState.values["Transparency Threshold"]) === 55,
        "the slider did not set \"Transparency Threshold\"");
  check((await row("Transparency Threshold").locator("input[type=number]").inputValue()) === "55",
        "the number field does not follow the slider");

  await row("Show").locator("select").selectOption("Transparency");
  await settled();

  // The backing at the image's top left corner, picked by a click.
  const before = await page.evaluate(() => window.quorState.values["Chroma Color"]);
  await row("Chroma Color").locator("button.pick").click();
  const box = await page.locator("#image").boundingBox();
  await page.locator("#image").click({ position: { x: 3, y: box.height / 2 } });
  await settled();
  const picked = await page.evaluate(() => window.quorState.values["Chroma Color"]);
  check(JSON.stringify(picked) !== JSON.stringify(before) && picked[2] > picked[0] && picked[2] > picked[1],
        "picking on the backing gave " + JSON.stringify(picked) + " (was " + JSON.stringify(before) + ")");

  // Another frame, through the frame slider.
  const frames = await page.evaluate(() => window.quorState.session.frames);
  await page.locator("#frame").fill("2");
  await settled();
  const frame = await page.evaluate(() => window.quorState.frame);
  check(frame === frames[2], "the frame slider shows frame " + frame);
  check(new URL(page.url()).hash.includes("frame=" + frame), "the address does not carry the frame");

  await page.screenshot({ path: join(artefacts, "page.png") });

  // Export the changed values, as a download.
  const [download] = await Promise.all([page.waitForEvent("download"), page.click("#export-changed")]);
  const exported = join(work, "exported.json");
  await download.saveAs(exported);
  const preset = JSON.parse(readFileSync(exported, "utf8"));
  check(preset["Transparency Threshold"] === 55 && preset.Show === "Transparency" &&
        JSON.stringify(preset["Chroma Color"]) === JSON.stringify(picked),
        "the export holds " + JSON.stringify(preset));

  // The image on screen, and the same frame fetched through the API.
  const onScreen = Buffer.from(await page.evaluate(async () => {
    const blob = await (await fetch(document.getElementById("image").src)).blob();
    return Array.from(new Uint8Array(await blob.arrayBuffer()));
  }));
  const fetched = Buffer.from(await page.evaluate(async () => {
    const s = window.quorState;
    // As a script would: the token of the address's fragment in the header.
    const token = new URLSearchParams(location.hash.slice(1)).get("token");
    const r = await fetch("api/render", { method: "POST", headers: { "X-Quor-Token": token },
                                          body: JSON.stringify({ frame: s.frame, values: s.values }) });
    return Array.from(new Uint8Array(await r.arrayBuffer()));
  }));

  // quor render over the whole shot with the exported preset.
  const out = join(work, "render.#.png");
  const render = spawnSync(quor, ["render", ...inputs, "--params", exported, "--out", out],
                           { stdio: "inherit" });
  check(render.status === 0, "quor render --params exported.json failed");
  const rendered = readFileSync(join(work, "render." + String(frame).padStart(4, "0") + ".png"));
  check(fetched.equals(rendered), "the API's frame " + frame + " differs from quor render's");
  check(onScreen.equals(rendered), "the page's image of frame " + frame + " differs from quor render's");
  writeFileSync(join(artefacts, "exported.json"), readFileSync(exported));

  // A link reproduces the look: the address carries the frame and the values.
  const linked = await context.newPage();
  linked.on("pageerror", e => fail("the linked page threw: " + e.message));
  await linked.goto(page.url());
  await linked.waitForSelector("body[data-ready=true]", { timeout: 20000 });
  await settled(linked);
  const look = await linked.evaluate(() => [window.quorState.frame, window.quorState.values]);
  const original = await page.evaluate(() => window.quorState.values);
  check(look[0] === frame && JSON.stringify(look[1]) === JSON.stringify(original),
        "the link gives frame " + look[0] + " with " + JSON.stringify(look[1]));
  check((await linked.locator('.param[data-param="Show"] select').inputValue()) === "Transparency",
        "the linked page's \"Show\" control");

  // Import: a value moved away comes back from the exported file.
  await linked.locator('.param[data-param="Transparency Threshold"] input[type=range]').fill("10");
  await settled(linked);
  await linked.setInputFiles("#import", exported);
  await linked.waitForFunction(() => window.quorState.values["Transparency Threshold"] === 55);
  await settled(linked);
  check((await linked.evaluate(() => JSON.stringify(window.quorState.values))) === JSON.stringify(original),
        "importing the export does not restore the values");
  console.log(`page test: passed in ${((Date.now() - started) / 1000).toFixed(1)} s ` +
              `(40 controls, frame ${frame}, ${rendered.length} bytes identical); ` +
              `screenshot ${join(artefacts, "page.png")}`);
} finally {
  await context.close();
  server.kill("SIGTERM");
  rmSync(profile, { recursive: true, force: true });
  rmSync(work, { recursive: true, force: true });
}
