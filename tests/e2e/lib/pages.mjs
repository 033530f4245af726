// The device pages (I/O, Communications tabs, SMS) as a user reaches them: the sidebar section,
// its tab, switches and selections, and the offline export of what a page saved.
import assert from "node:assert/strict";
import fs from "node:fs";

import { typeInto, waitForDialog, waitForText, waitShown } from "./ui.mjs";

/**
 * Opens sidebar section `key` ("io", "communications", "sms") at tab `tab` (0 first). A
 * collapsed sidebar is shown for the click and collapsed again, as a user on a small screen does.
 */
export async function openPage(page, key, tab = 0) {
  const collapsed = await page.$eval("#frame", (f) => f.classList.contains("collapsed"));
  if (collapsed) await page.click("#navToggle");
  await page.click(`.nav-item[data-section="${key}"]`);
  if (collapsed) await page.click("#navCollapseBtn");
  if (tab > 0) {
    await page.waitForSelector(".tab-bar .tab", { timeout: 10000 });
    const tabs = await page.$$(".tab-bar .tab");
    assert.ok(tabs[tab], `section ${key} has no tab ${tab}`);
    await tabs[tab].click();
  }
}

/** A new page of `served` in an offline session, showing section `key` at tab `tab`. */
export async function openOffline(served, key, tab = 0) {
  const page = await served.newPage();
  await page.click("#btn-login-offline");
  await waitShown(page, "#frame");
  await openPage(page, key, tab);
  return page;
}

/** Clicks a switch or check box by its input id (the label, as a user does). */
export async function toggle(page, id) {
  await page.click(`label[for="${id}"]`);
}

export function checked(page, id) {
  return page.$eval(`#${id}`, (n) => n.checked);
}

export function valueOf(page, selector) {
  return page.$eval(selector, (n) => n.value);
}

export async function choose(page, id, value) {
  await page.select(`#${id}`, String(value));
}

/** Waits for the page's status line `id` to show `text` (it clears itself after a while). */
export function waitStatus(page, id, text, timeoutMs = 15000) {
  return waitForText(page, `#${id}`, text, timeoutMs);
}

/**
 * Answers the page's save dialog (opened by the caller) with `file`; resolves with the path
 * the dialog proposed (the suggested name in a folder: the last one used, else downloads or home).
 */
export async function saveAs(page, file) {
  await waitForDialog(page, "Guardar archivo");
  const proposed = await valueOf(page, "#save-dialog-path");
  await typeInto(page, "#save-dialog-path", file);
  await page.click("#save-dialog-ok");
  await waitShown(page, "#save-dialog", false);
  return proposed;
}

/** Offline: "Exportar JSON" into `file` through the page's save dialog; the parsed file. */
export async function exportOffline(page, file) {
  await page.click("#btn-export-json");
  await saveAs(page, file);
  await waitForText(page, "#toast", "Configuración exportada.");
  return JSON.parse(fs.readFileSync(file, "utf8"));
}

/** Waits until the input `selector` holds `value` (a load fills it); throws with what it holds. */
export async function waitValue(page, selector, value, timeoutMs = 15000) {
  try {
    await page.waitForFunction(
      (s, v) => document.querySelector(s)?.value === v,
      { timeout: timeoutMs },
      selector,
      value,
    );
  } catch {
    const now = await page.$eval(selector, (n) => n.value).catch(() => null);
    throw new Error(
      `${selector} never held ${JSON.stringify(value)}; it holds ${JSON.stringify(now)}`,
    );
  }
}
