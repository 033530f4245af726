// The SMS page in serve mode against the NodeQ simulator: the module loads, messages and
// phones edited in the page are what the device holds after a save; offline, a save marks the
// session and reaches the exported file.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { TEST_TIMEOUT_MS } from "./lib/harness.mjs";
import { servedSuite } from "./lib/suite.mjs";
import { startSim } from "./lib/sim.mjs";
import {
  loginTcp,
  textOf,
  typeInto,
  waitForText,
} from "./lib/ui.mjs";
import {
  choose,
  exportOffline,
  openOffline,
  openPage,
  toggle,
  waitStatus,
} from "./lib/pages.mjs";

const limits = { timeout: TEST_TIMEOUT_MS };
const PASSWORD = "mensajes-31";

const suite = servedSuite("ostrel-e2e-sms-", PASSWORD);

async function addMessage(page, text) {
  await typeInto(page, "#sms-new-msg", text);
  await page.click("#btn-add-msg");
}

test(
  "messages and phones edited in the page reach the device",
  limits,
  async () => {
    const sim = await startSim(PASSWORD, []);
    suite.keep(sim);
    await sim.login(PASSWORD);
    await sim.post("config/sms", {
      sms: {
        phones: ["+5491100000001", "", "+5491100000003"],
        messages: ["Hola"],
        incoming: 5,
      },
    });
    const page = await suite.served.newPage();
    await loginTcp(page, sim.host, PASSWORD);
    await openPage(page, "sms");
    await waitForText(page, "#sms-chars-left", "Caracteres disponibles: 595");
    assert.equal(await page.$eval("#sms-count", (n) => n.value), "3");

    await addMessage(page, "Nivel alto en tanque");
    await waitForText(page, "#sms-chars-left", "Caracteres disponibles: 574");
    await typeInto(page, "#sms-phone-1", "+5491100000002");
    await toggle(page, "sms-incoming-1");
    await choose(page, "sms-count", 2);
    await page.click("#btn-save");
    await waitStatus(page, "sms-status", "Guardado");
    assert.deepEqual(await sim.config("sms"), {
      phones: ["+5491100000001", "+5491100000002", "", "", ""],
      messages: ["Hola", "Nivel alto en tanque"],
      incoming: 3,
    });

    // The storage is full at 600 characters: a message that does not fit is refused.
    for (let i = 0; i < 4; i++) await addMessage(page, String(i).repeat(120));
    await waitForText(page, "#sms-chars-left", "Caracteres disponibles: 90");
    await addMessage(page, "z".repeat(90));
    await waitStatus(
      page,
      "sms-status",
      "No hay espacio suficiente para ese mensaje",
    );
    await page.close();
  },
);

test(
  "offline: a save marks the session and reaches the exported file",
  limits,
  async () => {
    const page = await openOffline(suite.served, "sms");
    await waitForText(page, "#messages-list", "Sin mensajes predefinidos.");
    assert.equal(await textOf(page, "#btn-save"), "Guardar");
    await addMessage(page, "Bomba detenida");
    await choose(page, "sms-count", 1);
    await typeInto(page, "#sms-phone-0", "+5491155550000");
    await toggle(page, "sms-incoming-0");
    await page.click("#btn-save");
    await waitStatus(page, "sms-status", "Guardado");
    assert.equal(await textOf(page, "#connText"), "OFFLINE *");
    const dir = fs.mkdtempSync(path.join(suite.served.base, "sms-"));
    const file = await exportOffline(page, path.join(dir, "sms.json"));
    assert.deepEqual(file.sms, {
      phones: ["+5491155550000", "", "", "", ""],
      messages: ["Bomba detenida"],
      incoming: 1,
    });
    await page.close();
  },
);

test(
  "a device that answers badly: the Spanish sentence with its address, then the raw text; a new message clears it",
  limits,
  async () => {
    const sim = await startSim(PASSWORD, [
      "--fault-not-envelope",
      "--fault-path",
      "/api/v1/config/sms",
    ]);
    suite.keep(sim);
    await sim.login(PASSWORD);
    const page = await suite.served.newPage();
    await loginTcp(page, sim.host, PASSWORD);
    await openPage(page, "sms");
    const shown =
      `El equipo ${sim.host} respondió algo que no se pudo leer. ` +
      "Probá de nuevo; si se repite, reiniciá el equipo. " +
      "Detalle: error decoding response body";
    await waitForText(page, "#sms-status", shown);
    assert.equal(
      await page.$eval("#sms-status", (n) => n.classList.contains("err")),
      true,
    );
    await addMessage(page, "Alarma");
    await waitForText(page, "#sms-status", "");
    assert.equal(
      await page.$eval("#sms-status", (n) => n.classList.contains("err")),
      false,
    );
    await page.close();
  },
);
