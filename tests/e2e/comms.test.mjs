// The Communications tabs in serve mode against the NodeQ simulator: each tab loads what the
// device holds, a save writes what was typed (read back through the simulator's own API), the
// indicators follow the states the simulator plays, and an offline save reaches the exported
// file with the session marked "OFFLINE *".
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { TEST_TIMEOUT_MS } from "./lib/harness.mjs";
import { startCommsBench, TAB, waitIndicator } from "./lib/comms.mjs";
import {
  textOf,
  typeInto,
  waitForText,
  waitShown,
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
  waitValue,
} from "./lib/pages.mjs";

const limits = { timeout: TEST_TIMEOUT_MS };
const PASSWORD = "enlaces-55";

let bench;
let served;

before(async () => {
  bench = await startCommsBench({
    prefix: "ostrel-e2e-comms-",
    password: PASSWORD,
  });
  served = bench.served;
}, limits);

after(async () => {
  await bench?.stop();
}, limits);

const device = (options = []) => bench.device(options);
const openTab = (sim, tab) => bench.openTab(sim, tab);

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
  "LAN: a save that moves the device to another network is reported as applied",
  limits,
  async () => {
    // The device carries the write out, then its network module does not answer the re-read.
    const sim = await device(["--fault-wifi-reread"]);
    const page = await openTab(sim, TAB.lan);
    await waitStatus(page, "wifi-status", "Listo");
    await toggle(page, "ap-enabled");
    await typeInto(page, "#ap-ssid", "NodeQ-Campo");
    await typeInto(page, "#ap-password", "clave-campo");
    await page.click("#btn-save");
    await waitStatus(
      page,
      "wifi-status",
      "Cambios aplicados. Si modificó el AP reconéctese a la red.",
    );
    assert.equal(
      await page.$eval("#wifi-status", (n) => n.classList.contains("ok")),
      true,
      "said in green",
    );
    assert.deepEqual((await sim.config("wifi")).wifi_ap, {
      enabled: 1,
      ssid: "NodeQ-Campo",
      password: "clave-campo",
      hide_ssid: 0,
    });
    // The typed values stay, and the next load reads the device again.
    assert.equal(await valueOf(page, "#ap-ssid"), "NodeQ-Campo");
    await page.click("#btn-reload");
    await waitStatus(page, "wifi-status", "Listo");
    assert.equal(await checked(page, "ap-enabled"), true);
    await page.close();
  },
);

test(
  "Bluetooth / NTP: both modules saved as typed, the NTP state follows the clock",
  limits,
  async () => {
    const sim = await device();
    const page = await openTab(sim, TAB.btNtp);
    await waitValue(page, "#bt-name", "NodeQ");
    const server = (await sim.config("ntp")).server;
    assert.equal(await valueOf(page, "#ntp-server"), server);
    assert.equal(
      await page.$eval("#bt-name", (n) => n.disabled),
      true,
      "name off with Bluetooth off",
    );
    await waitIndicator(page, "ntp", "Deshabilitado", "disconnected");

    await toggle(page, "bt-enabled");
    await typeInto(page, "#bt-name", "NodeQ-Bombeo");
    await typeInto(page, "#bt-pin", "4321");
    // Through the modem, which is off: the clock waits for it.
    await choose(page, "ntp-iface", 2);
    await typeInto(page, "#ntp-server", "hora.planta.local");
    await typeInto(page, "#ntp-tz", "-3");
    await page.click("#btn-save");
    await waitStatus(page, "bt-ntp-status", "Guardado");
    assert.deepEqual(await sim.config("bt"), {
      enabled: 1,
      name: "NodeQ-Bombeo",
      pin: 4321,
    });
    assert.deepEqual(await sim.config("ntp"), {
      iface: 2,
      server: "hora.planta.local",
      timezone: -3,
    });
    await waitIndicator(page, "ntp", "Sincronizando…", "connecting");

    // Over Ethernet, which is up, the clock synchronises.
    await sim.post("config/wifi", { wifi_sta: { ethernet: 1 } });
    await choose(page, "ntp-iface", 1);
    await page.click("#btn-save");
    await waitStatus(page, "bt-ntp-status", "Guardado");
    await waitIndicator(page, "ntp", "Sincronizado", "connected");
    assert.equal((await sim.status()).time.synced, true);
    await page.close();
  },
);

test(
  "offline: LAN, Serial, Módem, Bluetooth / NTP and LoRa saves mark the session and reach the exported file",
  limits,
  async () => {
    const page = await openOffline(served, "communications", TAB.lan);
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

    // Without a device every module field is usable once the tab has loaded.
    await openPage(page, "communications", TAB.modem);
    await waitStatus(page, "modem-status", "Listo");
    await choose(page, "modem-network", 4);
    await toggle(page, "modem-data");
    await typeInto(page, "#modem-apn", "internet.campo");
    await page.click("#btn-save");
    await waitStatus(page, "modem-status", "Guardado");

    await openPage(page, "communications", TAB.btNtp);
    await waitStatus(page, "bt-ntp-status", "Listo");
    await choose(page, "ntp-iface", 8);
    await typeInto(page, "#ntp-tz", "-4");
    await page.click("#btn-save");
    await waitStatus(page, "bt-ntp-status", "Guardado");

    await openPage(page, "communications", TAB.lora);
    await waitStatus(page, "lora-status", "Listo");
    await waitForText(page, "#lora-conn-text", "Sin datos");
    await toggle(page, "lora-subband-1");
    await toggle(page, "lora-subband-8");
    await typeInto(page, "#lora-devaddr", "26011F3A");
    await page.click("#btn-save");
    await waitStatus(page, "lora-status", "Guardado");

    const dir = fs.mkdtempSync(path.join(served.base, "comms-"));
    const file = await exportOffline(page, path.join(dir, "comms.json"));
    assert.equal(file.wifi_ap.enabled, 1);
    assert.equal(file.wifi_ap.ssid, "Campo-7");
    assert.equal(file.modbus.slave_id, 33);
    assert.equal(file.modem.network, 4);
    assert.equal(file.modem.use_data, 1);
    assert.equal(file.modem.apn, "internet.campo");
    assert.deepEqual(
      [file.ntp.iface, file.ntp.timezone],
      [8, -4],
    );
    // The band of a new configuration is not offered: the first one is saved.
    assert.deepEqual(
      [file.lora.mask, file.lora.devaddr, file.lora.band],
      [129, "26011F3A", 5],
    );
    assert.equal(await valueOf(page, "#lora-devaddr"), "26011F3A");
    await page.close();
  },
);
