// The Communications tabs in serve mode against the NodeQ simulator: each tab loads what the
// device holds, a save writes what was typed (read back through the simulator's own API), the
// indicators follow the states the simulator plays, and an offline save reaches the exported
// file with the session marked "OFFLINE *".
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { TEST_TIMEOUT_MS } from "./lib/harness.mjs";
import { startServed } from "./lib/served.mjs";
import { startSim } from "./lib/sim.mjs";
import {
  loginTcp,
  textOf,
  typeInto,
  waitForText,
  waitShown,
} from "./lib/ui.mjs";
import {
  checked,
  choose,
  exportOffline,
  openPage,
  toggle,
  valueOf,
  waitStatus,
} from "./lib/pages.mjs";

const limits = { timeout: TEST_TIMEOUT_MS };
const PASSWORD = "enlaces-55";
export const TAB = { lan: 0, serial: 1, modem: 2, btNtp: 3, mqtt: 4, lora: 5 };

let served;
const sims = [];

before(async () => {
  served = await startServed({ prefix: "ostrel-e2e-comms-" });
  served.secrets.push(PASSWORD);
}, limits);

after(async () => {
  for (const s of sims) await s.stop();
  await served?.stop();
}, limits);

async function device(options = []) {
  const sim = await startSim(PASSWORD, ["--tick-ms", "250", ...options]);
  sims.push(sim);
  await sim.login(PASSWORD);
  return sim;
}

async function openTab(sim, tab) {
  const page = await served.newPage();
  await loginTcp(page, sim.host, PASSWORD);
  await openPage(page, "communications", tab);
  return page;
}

test(
  "LAN: the device values load, a save writes them, the indicator follows",
  limits,
  async () => {
    const sim = await device();
    const wifi = await sim.config("wifi");
    await sim.post("config/wifi", {
      wifi_ap: {
        ...wifi.wifi_ap,
        enabled: 1,
        ssid: "NodeQ-E2E",
        password: "ap-clave",
      },
      wifi_sta: { ...wifi.wifi_sta, enabled: 0, ethernet: 1 },
    });
    const page = await openTab(sim, TAB.lan);
    await page.waitForFunction(
      () => document.querySelector("#ap-ssid")?.value === "NodeQ-E2E",
      {
        timeout: 10000,
      },
    );
    assert.equal(await checked(page, "sta-eth"), true);
    await waitForText(page, "#wifi-conn-text", "Ethernet conectado");
    assert.equal(
      await page.$eval("#wifi-conn-state", (n) => n.dataset.state),
      "connected",
    );

    // Wi-Fi station with a fixed address instead of Ethernet.
    await toggle(page, "sta-enabled");
    assert.equal(await checked(page, "sta-eth"), false);
    await typeInto(page, "#sta-ssid", "planta-norte");
    await typeInto(page, "#sta-password", "clave-wifi");
    await toggle(page, "sta-static");
    await waitShown(page, "#fixedIpFields");
    await typeInto(page, "#sta-ip", "192.168.7.20");
    await typeInto(page, "#sta-gw", "192.168.7.1");
    await page.click("#btn-save");
    await waitStatus(page, "wifi-status", "Guardado");
    const saved = await sim.config("wifi");
    assert.deepEqual(saved.wifi_sta, {
      enabled: 1,
      ethernet: 0,
      ssid: "planta-norte",
      password: "clave-wifi",
      use_static_ip: 1,
      ip: "192.168.7.20",
      subnet: wifi.wifi_sta.subnet,
      gateway: "192.168.7.1",
    });
    assert.deepEqual(saved.wifi_ap, {
      enabled: 1,
      ssid: "NodeQ-E2E",
      password: "ap-clave",
      hide_ssid: 0,
    });
    // The station connects on the device; the indicator gets there within its refreshes.
    await waitForText(page, "#wifi-conn-text", "Conectado", 30000);
    await page.close();
  },
);

test("Serial y Modbus: both modules written as typed", limits, async () => {
  const sim = await device();
  const page = await openTab(sim, TAB.serial);
  await page.waitForFunction(
    () => document.querySelector("#modbus-tcp-port")?.value === "502",
    {
      timeout: 10000,
    },
  );
  await choose(page, "baud0", 7);
  await choose(page, "parity1", 1);
  await typeInto(page, "#modbus-slave-id", "17");
  await typeInto(page, "#modbus-tcp-port", "1502");
  await toggle(page, "modbus-gateway-2");
  await page.click("#btn-save");
  await waitStatus(page, "serial-status", "Guardado");
  assert.deepEqual(await sim.config("serial"), {
    baud_rate_0: 7,
    parity_0: 0,
    baud_rate_1: 2,
    parity_1: 1,
  });
  assert.deepEqual(await sim.config("modbus"), {
    slave_id: 17,
    tcp_port: 1502,
    gateway: 2,
  });

  await typeInto(page, "#modbus-slave-id", "300");
  await page.click("#btn-save");
  await waitStatus(
    page,
    "serial-status",
    "Modbus Slave ID: número entero de 1 a 247",
  );
  assert.equal((await sim.config("modbus")).slave_id, 17);
  await page.close();
});

test(
  "offline: LAN and Serial saves mark the session and reach the exported file",
  limits,
  async () => {
    const page = await served.newPage();
    await page.click("#btn-login-offline");
    await waitShown(page, "#frame");
    await openPage(page, "communications", TAB.lan);
    await waitForText(page, "#wifi-conn-text", "Sin datos");
    assert.equal(await textOf(page, "#btn-save"), "Guardar");
    await toggle(page, "ap-enabled");
    await typeInto(page, "#ap-ssid", "Campo-7");
    await page.click("#btn-save");
    await waitStatus(page, "wifi-status", "Guardado");
    assert.equal(await textOf(page, "#connText"), "OFFLINE *");

    await openPage(page, "communications", TAB.serial);
    await page.waitForSelector("#modbus-slave-id");
    await typeInto(page, "#modbus-slave-id", "33");
    await page.click("#btn-save");
    await waitStatus(page, "serial-status", "Guardado");

    const dir = fs.mkdtempSync(path.join(served.base, "comms-"));
    const file = await exportOffline(page, path.join(dir, "comms.json"));
    assert.equal(file.wifi_ap.enabled, 1);
    assert.equal(file.wifi_ap.ssid, "Campo-7");
    assert.equal(file.modbus.slave_id, 33);
    assert.equal(await valueOf(page, "#modbus-slave-id"), "33");
    await page.close();
  },
);
