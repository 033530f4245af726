// The I/O page in serve mode against the NodeQ simulator: rows laid out from the device's
// model and expansion modules, live values, an output switched from the page reaching the
// device, a refused write springing back, the io module saved, a firmware without live I/O
// status, and an offline save that marks the session and reaches the exported file.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { TEST_TIMEOUT_MS } from "./lib/harness.mjs";
import { servedSuite } from "./lib/suite.mjs";
import { startSim } from "./lib/sim.mjs";
import {
  isShown,
  loginTcp,
  textOf,
  typeInto,
  waitForText,
} from "./lib/ui.mjs";
import {
  checked,
  choose,
  exportOffline,
  openOffline,
  openPage,
  toggle,
  valueOf,
  waitStatus,
} from "./lib/pages.mjs";

const limits = { timeout: TEST_TIMEOUT_MS };
const PASSWORD = "salidas-42";
// DIN V1 with an outputs module in slot 1 and a differential-outputs module in slot 2.
const HARDWARE = [
  "--model",
  "4",
  "--ext0",
  "5",
  "--ext1",
  "9",
  "--tick-ms",
  "250",
];

const suite = servedSuite("ostrel-e2e-io-", PASSWORD);

async function device(options = []) {
  const sim = await startSim(PASSWORD, [...HARDWARE, ...options]);
  suite.keep(sim);
  await sim.login(PASSWORD);
  return sim;
}

async function openIo(sim) {
  const page = await suite.served.newPage();
  await loginTcp(page, sim.host, PASSWORD);
  await openPage(page, "io");
  await waitForText(page, "#din-pill-0", /^(ON|OFF)$/);
  return page;
}

test(
  "rows follow the hardware, live values follow the device",
  limits,
  async () => {
    const sim = await device();
    const page = await openIo(sim);
    for (let i = 0; i <= 12; i++)
      assert.equal(await isShown(page, `#dout-row-${i}`), true, `Out ${i}`);
    assert.equal(await isShown(page, "#dout-row-13"), false);
    for (let i = 0; i <= 7; i++)
      assert.equal(await isShown(page, `#din-row-${i}`), true, `In ${i}`);
    for (const i of [8, 9, 10, 11, 12, 13])
      assert.equal(await isShown(page, `#din-row-${i}`), false);
    assert.equal(await isShown(page, "#ain-row-1"), true);
    assert.equal(await isShown(page, "#ain-row-2"), false);
    // AIn 0 is a 0–10 V input on a new device: a value in volts, as the device reports it.
    const live = await sim.get("io/status");
    assert.equal(live.analog_inputs_type & 1, 0);
    await waitForText(page, "#ain-value-0", /^\d+\.\d\d V$/);
    await page.close();
  },
);

test(
  "an output switched in the page changes the device; saving writes the io module",
  limits,
  async () => {
    const sim = await device();
    const page = await openIo(sim);
    assert.equal(await checked(page, "dout-4"), false);
    await toggle(page, "dout-4");
    await waitStatus(page, "io-status", "OUT4 encendida");
    assert.equal((await sim.get("io/status")).dout[4], 1);
    // The live refresh keeps it where the device has it.
    await new Promise((r) => setTimeout(r, 3500));
    assert.equal(await checked(page, "dout-4"), true);
    await toggle(page, "dout-4");
    await waitStatus(page, "io-status", "OUT4 apagada");
    assert.equal((await sim.get("io/status")).dout[4], 0);

    await choose(page, "ai-type-1", 1);
    await choose(page, "led-green", 4);
    await choose(page, "led-red", 6);
    await typeInto(page, "#deb-5", "125");
    await page.click("#btn-save");
    await waitStatus(page, "io-status", "Guardado");
    const io = await sim.config("io");
    assert.equal(io.analog_inputs_type, 2);
    assert.equal(io.green_led, 4);
    assert.equal(io.red_led, 6);
    assert.equal(io.debounce_input_5, 125);
    assert.equal(io.debounce_input_0, 50);
    // AIn 1 now reads as a current input.
    await waitForText(page, "#ain-value-1", /^\d+\.\d\d mA$/);

    // A value out of bounds is not sent.
    await typeInto(page, "#deb-3", "-1");
    await page.click("#btn-save");
    await waitStatus(
      page,
      "io-status",
      "Debounce In 3: número entero, 0 o más",
    );
    assert.equal((await sim.config("io")).debounce_input_3, 50);
    await page.close();
  },
);

test("a refused output write springs back", limits, async () => {
  const sim = await device([
    "--fault-http500",
    "--fault-path",
    "/api/v1/io/dout",
  ]);
  const page = await openIo(sim);
  await toggle(page, "dout-2");
  await page.waitForFunction(
    () => document.querySelector("#io-status")?.classList.contains("err"),
    { timeout: 10000 },
  );
  assert.equal(await checked(page, "dout-2"), false);
  assert.equal(await page.$eval("#dout-2", (n) => n.disabled), false);
  assert.notEqual(await textOf(page, "#io-status"), "");
  assert.equal((await sim.get("io/status")).dout[2], 0);
  await page.close();
});

test(
  "without live I/O status the configuration stays usable",
  limits,
  async () => {
    const sim = await device([
      "--fault-http500",
      "--fault-path",
      "/api/v1/io/status",
    ]);
    const page = await suite.served.newPage();
    await loginTcp(page, sim.host, PASSWORD);
    await openPage(page, "io");
    await waitStatus(
      page,
      "io-status",
      "Actualizar firmware para ver estado en vivo de I/O",
    );
    assert.equal(await textOf(page, "#din-pill-0"), "—");
    assert.equal(await textOf(page, "#ain-value-0"), "—");
    await choose(page, "led-red", 3);
    await page.click("#btn-save");
    await waitStatus(page, "io-status", "Guardado");
    assert.equal((await sim.config("io")).red_led, 3);
    await page.close();
  },
);

test(
  "offline: no live values, outputs spring back, a save reaches the exported file",
  limits,
  async () => {
    const page = await openOffline(suite.served, "io");
    await waitForText(page, "#din-pill-0", "No disp.");
    assert.equal(await textOf(page, "#btn-save"), "Guardar");
    await toggle(page, "dout-0");
    await waitStatus(
      page,
      "io-status",
      "Salidas digitales no disponibles en este modo",
    );
    assert.equal(await checked(page, "dout-0"), false);

    await typeInto(page, "#deb-1", "80");
    await choose(page, "ai-type-0", 1);
    await page.click("#btn-save");
    await waitStatus(page, "io-status", "Guardado");
    assert.equal(await textOf(page, "#connText"), "OFFLINE *");
    const dir = fs.mkdtempSync(path.join(suite.served.base, "io-"));
    const file = await exportOffline(page, path.join(dir, "io.json"));
    assert.equal(file.io.debounce_input_1, 80);
    assert.equal(file.io.analog_inputs_type, 1);
    assert.equal(file.io.debounce_input_2, 50);
    assert.equal(await valueOf(page, "#deb-1"), "80");
    await page.close();
  },
);
